/*
 * Gives Qt D-Bus, through the meta-object system, the properties, methods and signals that one
 * slot's player shows on the bus. Both adaptors hold just a slot index and references, so each
 * read of a changing property asks the rules afresh, and what they refer to must outlive them.
 * Whatever MPRIS asks for and a slot does not offer is answered by a constant or an empty method,
 * with CanQuit, CanGoNext, CanGoPrevious and the empty scheme list telling clients so.
 */
#pragma once

// The two MPRIS interfaces of one slot's player, for Qt D-Bus to export.
// Reads come from the slot's view; methods go to the rules as requests,
// after the reply.

#include "ui/Mpris.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

// Nothing here changes while the player lives, so Notify sends this interface's properties once,
// at the start. Index 0 reads as Quintune slot 1 in Identity.
class TMprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ False)
    Q_PROPERTY(bool CanRaise READ True)
    Q_PROPERTY(bool HasTrackList READ False)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ UriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ MimeTypes)

public:
    TMprisRoot(QObject *parent, int index, const TMprisWindow &window)
        : QDBusAbstractAdaptor(parent), Index(index), Window(window)
    {
    }
    bool False() const { return false; }
    bool True() const { return true; }
    QString Identity() const { return QStringLiteral("Quintune slot %1").arg(Index + 1); }
    QString DesktopEntry() const { return QStringLiteral("org.quintune.Quintune"); }
    QStringList UriSchemes() const { return {}; }
    QStringList MimeTypes() const { return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp2")}; }

public slots:
    // Acts within the call itself, not through Later.
    void Raise() { Window.Raise(); }
    void Quit() {}

private:
    int Index;
    const TMprisWindow &Window;
};

class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double Rate READ One WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ One)
    Q_PROPERTY(double MaximumRate READ One)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(bool CanGoNext READ False)
    Q_PROPERTY(bool CanGoPrevious READ False)
    Q_PROPERTY(bool CanPlay READ CanPlay)
    Q_PROPERTY(bool CanPause READ CanPause)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ True)

public:
    TMprisPlayerAdaptor(QObject *parent, int index, TSlotRules &rules, const TMprisWindow &window)
        : QDBusAbstractAdaptor(parent), Index(index), Rules(rules), Window(window)
    {
    }

    // A fresh copy on each call, so two reads in a row may differ if the slot changed between
    // them.
    TSlotView View() const { return Rules.View(Index); }
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    qlonglong Position() const { return View().PositionMicros; }
    double Volume() const { return VolumeOfBar(View().VolumeBar); }
    // Goes to the rules at once rather than through Later, in the caller's scale and not the
    // bar's; Volume converts from the bar when read.
    void SetVolume(double volume) { Rules.RequestVolume(Index, volume); }
    double One() const { return 1.0; }
    // Only the normal rate plays; 0 asks for a pause.
    void SetRate(double rate);
    bool False() const { return false; }
    bool True() const { return true; }
    // What the slot's file allows, playing or not; nothing while a slot
    // operation waits, nor ever with a slot given up.
    bool CanPlay() const { return Controllable(View()); }
    bool CanPause() const { return Controllable(View()); }
    bool CanSeek() const { return Controllable(View()); }
    QDBusObjectPath TrackId() const;

public slots:
    void Play() { Ask(&TSlotRules::RequestPlay); }
    void Pause() { Ask(&TSlotRules::RequestPause); }
    void PlayPause() { Ask(&TSlotRules::RequestPlayPause); }
    void Stop() { Ask(&TSlotRules::RequestStop); }
    void Next() {}
    void Previous() {}
    void Seek(qlonglong offset);
    void SetPosition(const QDBusObjectPath &track, qlonglong position);
    void OpenUri(const QString &) {}

signals:
    // Raised by TMprisPlayer after a jump. Clients count Position on by themselves, so without it
    // they would go on from the old place.
    void Seeked(qlonglong position);

private:
    // CanPlay, CanPause and CanSeek share this test, so a slot operation that starts or ends turns
    // all three together.
    static bool Controllable(const TSlotView &view)
    {
        return view.HasFile && !view.Busy && view.State != TSlotState::Abandoned;
    }
    void Ask(void (TSlotRules::*request)(int));

    int Index;
    TSlotRules &Rules;
    const TMprisWindow &Window;
};
