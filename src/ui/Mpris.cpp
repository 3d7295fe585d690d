/*
 * Shows each slot that holds a file as a media player on the session bus. A signal from the rules
 * reaches Update, which makes or drops the slot's player and then has Notify send the properties
 * that differ from those last told. Calls from the bus go the other way: the adaptor methods here
 * pass requests to the rules through Window.Later, which runs them after the reply.
 */
#include "ui/Mpris.h"

#include "ui/MprisAdaptors.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMetaProperty>
#include <QUrl>

namespace {

const QString ObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");

int64_t InstancePid = 0;

// Slots count from 0 inside and from 1 on the bus: index 0 with pid 4321 ends in
// slot1.instance4321. The same string names the Qt connection, so it must differ between players.
QString PlayerName(int index)
{
    QString name = QStringLiteral("org.mpris.MediaPlayer2.quintune.slot%1").arg(index + 1);
    if (InstancePid != 0)
        name += QStringLiteral(".instance%1").arg(InstancePid);
    return name;
}

// Every property of an adaptor but Position, which moves on by itself:
// Seeked stands for its jumps.
QVariantMap PropertiesOf(const QDBusAbstractAdaptor &adaptor)
{
    QVariantMap values;
    // propertyOffset skips what the base classes declare, such as QObject's objectName, which is
    // no part of the interface.
    const QMetaObject *meta = adaptor.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (qstrcmp(property.name(), "Position") != 0)
            values.insert(QString::fromLatin1(property.name()), property.read(&adaptor));
    }
    return values;
}

QString InterfaceOf(const QDBusAbstractAdaptor &adaptor)
{
    const QMetaObject *meta = adaptor.metaObject();
    return QString::fromLatin1(meta->classInfo(meta->indexOfClassInfo("D-Bus Interface")).value());
}

} // namespace

void NamePlayersByInstance(int64_t pid)
{
    InstancePid = pid;
}

QString TMprisPlayerAdaptor::PlaybackStatus() const
{
    switch (View().State) {
    case TSlotState::Playing: return QStringLiteral("Playing");
    case TSlotState::Paused: return QStringLiteral("Paused");
    default: return QStringLiteral("Stopped");
    }
}

QDBusObjectPath TMprisPlayerAdaptor::TrackId() const
{
    // Each file opened is a track of its own: a position asked for the
    // file before is not applied to the next.
    return QDBusObjectPath(QStringLiteral("/org/quintune/Quintune/slot%1/track%2").arg(Index + 1).arg(View().Opens));
}

QVariantMap TMprisPlayerAdaptor::Metadata() const
{
    const TSlotView view = View();
    QVariantMap metadata;
    if (!view.HasFile)
        return metadata;
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(TrackId()));
    metadata.insert(QStringLiteral("mpris:length"), qlonglong(view.LengthMicros));
    const TSlotTags &tags = view.Tags;
    metadata.insert(QStringLiteral("xesam:title"), tags.Title.empty() ? view.Name : QString::fromStdString(tags.Title));
    // Artists come one to a line; a tag that names none gives no entry.
    const QStringList artists = QString::fromStdString(tags.Artist).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!artists.isEmpty())
        metadata.insert(QStringLiteral("xesam:artist"), artists);
    if (!tags.Album.empty())
        metadata.insert(QStringLiteral("xesam:album"), QString::fromStdString(tags.Album));
    if (tags.Track > 0)
        metadata.insert(QStringLiteral("xesam:trackNumber"), int(tags.Track));
    metadata.insert(QStringLiteral("xesam:url"), QUrl::fromLocalFile(view.Path).toString());
    metadata.insert(QStringLiteral("xesam:comment"), QStringList{view.Stream});
    return metadata;
}

void TMprisPlayerAdaptor::Ask(void (TSlotRules::*request)(int))
{
    // The player may be gone by then; the rules are not.
    Window.Later([&rules = Rules, index = Index, request] { (rules.*request)(index); });
}

// Any other rate, 0.5 say, is ignored, and Rate goes on reading 1.0.
void TMprisPlayerAdaptor::SetRate(double rate)
{
    if (rate == 0.0)
        Pause();
}

void TMprisPlayerAdaptor::Seek(qlonglong offset)
{
    Window.Later([&rules = Rules, index = Index, offset] { rules.RequestSeekBy(index, offset); });
}

void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath &track, qlonglong position)
{
    // A request for a track that is no longer this one is ignored.
    if (track == TrackId())
        Window.Later([&rules = Rules, index = Index, position] { rules.RequestSeekTo(index, position); });
}

// One slot's player: its own connection, bus name and object.
class TMprisPlayer {
public:
    TMprisPlayer(int index, TSlotRules &rules, const TMprisWindow &window)
        : Name(PlayerName(index)), Connection(QDBusConnection::connectToBus(QDBusConnection::SessionBus, Name))
    {
        // Object owns both adaptors. They must be attached before registerObject, which exports
        // those it finds, and they are made even without a bus because Seeked emits through Player
        // without testing it.
        Root = new TMprisRoot(&Object, index, window);
        Player = new TMprisPlayerAdaptor(&Object, index, rules, window);
        if (!Connection.isConnected())
            return;
        // The object goes first, so that a client seeing the name appear finds the object there. A
        // name already taken leaves Registered false and Notify silent.
        Registered = Connection.registerObject(ObjectPath, &Object) && Connection.registerService(Name);
    }

    ~TMprisPlayer()
    {
        if (Connection.isConnected()) {
            Connection.unregisterService(Name);
            Connection.unregisterObject(ObjectPath);
        }
        // Qt keeps a connection under its name until told otherwise; left there, it would be
        // handed back to the next player of this slot.
        QDBusConnection::disconnectFromBus(Name);
    }

    // Tells the bus what changed since the last call.
    void Notify()
    {
        if (!Registered)
            return;
        for (const QDBusAbstractAdaptor *adaptor : {static_cast<QDBusAbstractAdaptor *>(Root),
                                                    static_cast<QDBusAbstractAdaptor *>(Player)}) {
            const QString interface = InterfaceOf(*adaptor);
            // Empty on the first call, so that the first signal carries each property PropertiesOf
            // returns. Later, a move from Playing to Paused with nothing else changed sends
            // PlaybackStatus alone.
            QVariantMap &last = Last[interface];
            QVariantMap changed;
            const QVariantMap now = PropertiesOf(*adaptor);
            for (auto it = now.begin(); it != now.end(); ++it)
                if (!last.contains(it.key()) || last.value(it.key()) != it.value())
                    changed.insert(it.key(), it.value());
            last = now;
            if (changed.isEmpty())
                continue;
            // Built by hand because Qt D-Bus does not send PropertiesChanged for an adaptor's
            // properties.
            QDBusMessage signal = QDBusMessage::createSignal(ObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("PropertiesChanged"));
            signal << interface << changed << QStringList();
            Connection.send(signal);
        }
    }

    void Seeked(qint64 micros) { emit Player->Seeked(micros); }

private:
    const QString Name;
    QDBusConnection Connection;
    QObject Object;
    TMprisRoot *Root = nullptr;
    TMprisPlayerAdaptor *Player = nullptr;
    bool Registered = false;
    // What each interface's properties were when last told.
    QHash<QString, QVariantMap> Last;
};

TMprisPlayers::TMprisPlayers(TSlotRules &rules, TMprisWindow window) : Rules(rules), Window(std::move(window))
{
    connect(&Rules, &TSlotRules::Changed, this, [this](int index) { Update(index); });
    connect(&Rules, &TSlotRules::Seeked, this, [this](int index, qint64 micros) {
        // Update comes first: it tells the new state, and drops the player if the file is gone,
        // which leaves the pointer null for the test below.
        Update(index);
        if (index >= 0 && index < int(Players.size()) && Players[size_t(index)])
            Players[size_t(index)]->Seeked(micros);
    });
    // Slots may hold files before the signals are connected; no Changed would come for those.
    for (int i = 0; i < Rules.Count(); ++i)
        Update(i);
}

// Stands here, where TMprisPlayer is complete, as deleting through unique_ptr requires.
TMprisPlayers::~TMprisPlayers() = default;

void TMprisPlayers::Update(int index)
{
    if (index < 0)
        return;
    if (int(Players.size()) <= index)
        Players.resize(size_t(index) + 1);
    std::unique_ptr<TMprisPlayer> &player = Players[size_t(index)];
    const bool hasFile = index < Rules.Count() && Rules.View(index).HasFile;
    // The player keeps a reference to the Window member, which is declared before Players and so
    // outlives them.
    if (hasFile && !player)
        player = std::make_unique<TMprisPlayer>(index, Rules, Window);
    else if (!hasFile)
        player.reset();
    if (player)
        player->Notify();
}
