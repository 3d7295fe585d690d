#pragma once

// The two MPRIS interfaces of one slot's player, for Qt D-Bus to export.

#include "ui/Mpris.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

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
    TMprisRoot(QObject *parent, int index, TRemoteSlot &remote)
        : QDBusAbstractAdaptor(parent), Index(index), Remote(remote)
    {
    }
    bool False() const { return false; }
    bool True() const { return true; }
    QString Identity() const { return QStringLiteral("Quintune slot %1").arg(Index + 1); }
    QString DesktopEntry() const { return QStringLiteral("org.quintune.Quintune"); }
    QStringList UriSchemes() const { return {}; }
    QStringList MimeTypes() const { return {QStringLiteral("audio/mpeg"), QStringLiteral("audio/mp2")}; }

public slots:
    void Raise() { Remote.Raise(); }
    void Quit() {}

private:
    int Index;
    TRemoteSlot &Remote;
};

class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double Rate READ One)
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
    TMprisPlayerAdaptor(QObject *parent, int index, TRemoteSlot &remote)
        : QDBusAbstractAdaptor(parent), Index(index), Remote(remote)
    {
    }

    TRemoteSlot::TState State() const { return Remote.State(Index); }
    QString PlaybackStatus() const;
    QVariantMap Metadata() const;
    qlonglong Position() const { return State().PositionMicros; }
    double Volume() const { return State().Volume; }
    void SetVolume(double volume) { Remote.SetVolume(Index, volume); }
    double One() const { return 1.0; }
    bool False() const { return false; }
    bool True() const { return true; }
    // Nothing can be done while a box is open, nor ever with a slot given up.
    bool CanPlay() const { const auto s = State(); return s.Open && !s.Busy && !s.Abandoned; }
    bool CanPause() const { const auto s = State(); return s.Playing && !s.Busy && !s.Abandoned; }
    bool CanSeek() const { const auto s = State(); return s.Open && !s.Busy && !s.Abandoned; }
    QDBusObjectPath TrackId() const;

public slots:
    void Play() { Remote.Act(Index, TRemoteSlot::TAction::Play); }
    void Pause() { Remote.Act(Index, TRemoteSlot::TAction::Pause); }
    void PlayPause() { Remote.Act(Index, TRemoteSlot::TAction::PlayPause); }
    void Stop() { Remote.Act(Index, TRemoteSlot::TAction::Stop); }
    void Next() {}
    void Previous() {}
    void Seek(qlonglong offset) { Remote.Seek(Index, offset, true); }
    void SetPosition(const QDBusObjectPath &track, qlonglong position);
    void OpenUri(const QString &) {}

signals:
    void Seeked(qlonglong position);

private:
    int Index;
    TRemoteSlot &Remote;
};
