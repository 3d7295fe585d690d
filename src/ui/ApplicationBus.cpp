/*
 * Decides whether this start runs its own window or passes its files to the one already running.
 * HandedOverOnBus tries to claim the name; if that fails, it sends the owner Open, or Activate
 * when there are no files, and judges the reply. In the owner, TApplicationService receives the
 * call, turns the URIs back into path bytes and passes them on with the activation token. Set
 * OnOpen and OnActivate before the event loop can deliver calls: a call that finds its callback
 * empty is answered but has no effect.
 */
#include "ui/ApplicationBus.h"

#include "ui/FileUris.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>
#include <system_error>

const char *const ApplicationBusName = "org.quintune.Quintune";
const char *const ApplicationObjectPath = "/org/quintune/Quintune";

namespace {

const char *const ApplicationInterface = "org.freedesktop.Application";

// Taken ends this start, NoOwner permits another claim, and NoAnswer makes this start open its own
// window.
enum class THandOver { Taken, NoOwner, NoAnswer };

QDBusMessage HandOverCall(const QList<QByteArray> &files, const QVariantMap &platformData)
{
    const QString name = QString::fromLatin1(ApplicationBusName);
    const QString path = QString::fromLatin1(ApplicationObjectPath);
    const QString interface = QString::fromLatin1(ApplicationInterface);
    if (files.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(name, path, interface, QStringLiteral("Activate"));
        call << platformData;
        return call;
    }
    // FileUri percent-encodes, so its result is plain ASCII and fromLatin1 loses nothing, even for
    // names that are not UTF-8.
    QStringList uris;
    for (const QByteArray &file : files)
        uris.push_back(QString::fromLatin1(FileUri(file)));
    QDBusMessage call = QDBusMessage::createMethodCall(name, path, interface, QStringLiteral("Open"));
    call << uris << platformData;
    return call;
}

THandOver HandOver(const QDBusConnection &bus, const QList<QByteArray> &files, const QVariantMap &platformData)
{
    // Blocks until the owner replies or the call times out. A timeout also comes back as an error
    // message and ends as NoAnswer.
    const QDBusMessage reply = bus.call(HandOverCall(files, platformData));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return THandOver::Taken;
    // The owner ended after our request for the name.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return THandOver::NoOwner;
    std::fprintf(stderr, "quintune: the running window did not take the files (%s: %s); starting another\n",
                 qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
    return THandOver::NoAnswer;
}

} // namespace

QVariantMap LaunchPlatformData()
{
    QVariantMap data;
    const struct {
        const char *variable;
        const char *key;
    } tokens[] = {{"XDG_ACTIVATION_TOKEN", "activation-token"}, {"DESKTOP_STARTUP_ID", "desktop-startup-id"}};
    // A variable that is unset or empty adds no key, so ActivationToken can fall back from one
    // name to the other.
    for (const auto &token : tokens)
        if (const QString value = qEnvironmentVariable(token.variable); !value.isEmpty())
            data.insert(QString::fromLatin1(token.key), value);
    return data;
}

QString ActivationToken(const QVariantMap &platformData)
{
    // A launcher on Wayland gives the same token under both names; on X11
    // only the startup id.
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    // With only a startup id "x" the result is "x"; with neither key it is an empty string.
    return token.isEmpty() ? platformData.value(QStringLiteral("desktop-startup-id")).toString() : token;
}

TApplicationService::~TApplicationService()
{
    // Gives the name up only if this start holds it, so that a later start can claim it.
    if (Owner)
        Bus.unregisterService(QString::fromLatin1(ApplicationBusName));
}

bool TApplicationService::Claim(const QDBusConnection &bus)
{
    if (Owner)
        return true;
    const QString path = QString::fromLatin1(ApplicationObjectPath);
    Bus = bus;
    // Only slots marked Q_SCRIPTABLE are exported; a new method without the mark cannot be called
    // over the bus.
    if (!Bus.registerObject(path, this, QDBusConnection::ExportScriptableSlots))
        return false;
    Owner = Bus.registerService(QString::fromLatin1(ApplicationBusName));
    // registerObject refuses a path already in use, so leaving the object there would make the
    // second attempt in HandedOverOnBus fail before it asks for the name.
    if (!Owner)
        Bus.unregisterObject(path);
    return Owner;
}

void TApplicationService::Activate(const QVariantMap &platform_data)
{
    if (OnActivate)
        OnActivate(ActivationToken(platform_data));
}

void TApplicationService::Open(const QStringList &uris, const QVariantMap &platform_data)
{
    // An Open without URIs only brings the window forward, so OnOpen is not called with two empty
    // lists.
    if (uris.isEmpty()) {
        Activate(platform_data);
        return;
    }
    QList<QByteArray> files;
    QStringList others;
    // A URI is UTF-8 text; what it percent-encodes is bytes.
    for (const QString &uri : uris) {
        if (const std::optional<QByteArray> file = UriFile(uri.toUtf8()))
            files.push_back(*file);
        else
            others.push_back(uri);
    }
    if (OnOpen)
        OnOpen(files, others, ActivationToken(platform_data));
}

void TApplicationService::ActivateAction(const QString &action_name, const QVariantList &, const QVariantMap &)
{
    // An error reply needs a bus call to answer; when called directly from C++ this does nothing.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No action named \"%1\"").arg(action_name));
}

bool HandedOverOnBus(TApplicationService &service, const QList<QByteArray> &files, const QVariantMap &platformData)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // An owner that ends meanwhile leaves the name free: asked for once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // If the owner quits between the failed claim and the hand-over, HandOver gives NoOwner,
        // "continue" moves the for loop to attempt 1, and the claim can then succeed: the result
        // is false and this start runs its window.
        if (service.Claim(bus))
            return false;
        switch (HandOver(bus, files, platformData)) {
        case THandOver::Taken: return true;
        case THandOver::NoOwner: continue;
        case THandOver::NoAnswer: return false;
        }
    }
    return false;
}

std::jthread ConnectToSessionBusAside()
{
    try {
        // sessionBus() makes one connection shared by the whole process, so the returned object
        // can be dropped here. If no thread can be started, the constructor throws, and the empty
        // jthread returned instead has nothing to join.
        return std::jthread([] { QDBusConnection::sessionBus(); });
    } catch (const std::system_error &) {
        return {};
    }
}
