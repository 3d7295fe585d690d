#pragma once

// One program per session: the first start owns org.quintune.Quintune on
// the session bus and serves org.freedesktop.Application there (the desktop
// entry's D-Bus activation interface); a later start hands its files to it,
// or asks it to come forward, and ends.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <thread>

extern const char *const ApplicationBusName;
extern const char *const ApplicationObjectPath;

// What a start hands over beside its files: the desktop's activation token
// and X11 startup id from the environment, as platform_data. Read it before
// QApplication exists: Qt's X11 connection takes the startup id out of the
// environment.
QVariantMap LaunchPlatformData();

// The token to raise the window with, from a caller's platform_data.
QString ActivationToken(const QVariantMap &platformData);

// The name and the object of the first start. Calls come in on the window's
// thread, from its event loop.
class TApplicationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // The files as the bytes of their paths; URIs that name no local file
    // are given as they came.
    std::function<void(const QList<QByteArray> &files, const QStringList &others, const QString &token)> OnOpen;
    std::function<void(const QString &token)> OnActivate;

    ~TApplicationService() override;

    // Exports the object, then asks for the name, so that a call never finds
    // the name without the object. False when another owns the name.
    bool Claim(const QDBusConnection &bus);
    bool Owned() const { return Owner; }

    // The interface's methods; the arguments keep its names, which the
    // bus's introspection shows.
public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap &platform_data);
    Q_SCRIPTABLE void Open(const QStringList &uris, const QVariantMap &platform_data);
    // The desktop entry has no actions: every one is refused.
    Q_SCRIPTABLE void ActivateAction(const QString &action_name, const QVariantList &parameter,
                                     const QVariantMap &platform_data);

private:
    QDBusConnection Bus{QString()};
    bool Owner = false;
};

// A start of the program on the session bus: true when another start owned
// the name and has taken the files (or, with none, come forward), so that
// this one is done; false when this one is to run its own window, having
// claimed the name through service if it was free.
bool HandedOverOnBus(TApplicationService &service, const QList<QByteArray> &files, const QVariantMap &platformData);

// Connects to the session bus on a thread of its own, so that the window's
// thread can make the window meanwhile: HandedOverOnBus then finds the
// connection made. The thread is joined when the result is destroyed, or
// before. None when no thread can be had; HandedOverOnBus then connects.
std::jthread ConnectToSessionBusAside();
