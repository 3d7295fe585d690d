#include "ui/Mpris.h"

#include "ui/MprisAdaptors.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

int64_t InstancePid = 0;

QString PlayerName(int index)
{
    QString name = QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(index + 1);
    if (InstancePid != 0)
        name += QStringLiteral(".instance%1").arg(InstancePid);
    return name;
}

} // namespace

void NamePlayersByInstance(int64_t pid)
{
    InstancePid = pid;
}

double VolumeOfBar(int32_t position)
{
    return 1.0 - double(std::clamp(position, 0, VolumeBarBottom)) / VolumeBarBottom;
}

int32_t BarOfVolume(double volume)
{
    return int32_t(std::lround((1.0 - std::clamp(volume, 0.0, 1.0)) * VolumeBarBottom));
}

QString TMprisPlayerAdaptor::PlaybackStatus() const
{
    const TRemoteSlot::TState state = State();
    if (!state.Playing)
        return QStringLiteral("Stopped");
    return state.Paused ? QStringLiteral("Paused") : QStringLiteral("Playing");
}

QDBusObjectPath TMprisPlayerAdaptor::TrackId() const
{
    return QDBusObjectPath(QStringLiteral("/org/quintune/Quintune/slot%1").arg(Index + 1));
}

QVariantMap TMprisPlayerAdaptor::Metadata() const
{
    const TRemoteSlot::TState state = State();
    QVariantMap metadata;
    if (!state.Open)
        return metadata;
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(TrackId()));
    metadata.insert(QStringLiteral("mpris:length"), qlonglong(state.LengthMicros));
    const TSlotTags &tags = state.Tags;
    metadata.insert(QStringLiteral("xesam:title"), tags.Title.empty() ? state.Name : QString::fromStdString(tags.Title));
    const QStringList artists = QString::fromStdString(tags.Artist).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!artists.isEmpty())
        metadata.insert(QStringLiteral("xesam:artist"), artists);
    if (!tags.Album.empty())
        metadata.insert(QStringLiteral("xesam:album"), QString::fromStdString(tags.Album));
    if (tags.Track > 0)
        metadata.insert(QStringLiteral("xesam:trackNumber"), int(tags.Track));
    metadata.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(state.Path).toString());
    metadata.insert(QStringLiteral("xesam:comment"), QStringList{state.Stream});
    return metadata;
}

void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath &track, qlonglong position)
{
    // A request for a track that is no longer this one is ignored.
    if (track == TrackId() && position >= 0)
        Remote.Seek(Index, position, false);
}

// One slot's player: its own connection, bus name and object.
class TMprisPlayer {
public:
    TMprisPlayer(int index, TRemoteSlot &remote)
        : Name(PlayerName(index)), Connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Name))
    {
        Root = new TMprisRoot(&Object, index, remote);
        Player = new TMprisPlayerAdaptor(&Object, index, remote);
        if (!Connection.isConnected())
            return;
        Registered = Connection.registerObject(ObjectPath, &Object) && Connection.registerService(Name);
    }

    ~TMprisPlayer()
    {
        if (Connection.isConnected()) {
            Connection.unregisterService(Name);
            Connection.unregisterObject(ObjectPath);
        }
        QDBusConnection::disconnectFromBus(Name);
    }

    // Tells the bus what changed since the last call.
    void Notify()
    {
        if (!Registered)
            return;
        QVariantMap changed;
        const QString status = Player->PlaybackStatus();
        const QVariantMap metadata = Player->Metadata();
        if (status != LastStatus)
            changed.insert(QStringLiteral("PlaybackStatus"), LastStatus = status);
        if (metadata != LastMetadata)
            changed.insert(QStringLiteral("Metadata"), LastMetadata = metadata);
        if (const double volume = Player->Volume(); volume != LastVolume)
            changed.insert(QStringLiteral("Volume"), LastVolume = volume);
        const bool can[] = {Player->CanPlay(), Player->CanPause(), Player->CanSeek()};
        const QString names[] = {QStringLiteral("CanPlay"), QStringLiteral("CanPause"), QStringLiteral("CanSeek")};
        for (int i = 0; i < 3; ++i)
            if (can[i] != LastCan[i])
                changed.insert(names[i], LastCan[i] = can[i]);
        if (changed.isEmpty())
            return;
        QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
        Connection.send(signal);
    }

private:
    const QString Name;
    QDBusConnection Connection;
    QObject Object;
    TMprisRoot *Root = nullptr;
    TMprisPlayerAdaptor *Player = nullptr;
    bool Registered = false;
    QString LastStatus;
    QVariantMap LastMetadata;
    bool LastCan[3] = {false, false, false};
    double LastVolume = -1;
};

TMprisPlayers::TMprisPlayers(TRemoteSlot remote) : Remote(std::move(remote)) {}

TMprisPlayers::~TMprisPlayers() = default;

void TMprisPlayers::Update(int count)
{
    if (int(Players.size()) < count)
        Players.resize(count);
    for (int i = 0; i < int(Players.size()); ++i) {
        const bool open = i < count && Remote.State(i).Open;
        if (open && !Players[i])
            Players[i] = std::make_unique<TMprisPlayer>(i, Remote);
        else if (!open)
            Players[i].reset();
        if (Players[i])
            Players[i]->Notify();
    }
}
