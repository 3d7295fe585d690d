/*
 * Asks the user for files and, apart from that, turns a chosen path back into the bytes the file
 * system holds. Execute keeps Qt strings; NativePath takes such a string and looks on the disk
 * where encoding it alone does not lead to the file.
 */
#include "ui/OpenDialog.h"

#include "ui/Texts.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// lstat does not follow links, so a link to nothing still counts as a name that is there.
bool Exists(const QByteArray &path)
{
    struct stat info;
    return lstat(path.constData(), &info) == 0;
}

// The one entry of folder whose decoded name is name; empty when there is
// none or more than one.
QByteArray EntryNamed(const QByteArray &folder, const QString &name)
{
    DIR *dir = opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir)
        return {};
    QByteArray found;
    int matches = 0;
    while (const dirent *entry = readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        if (QFile::decodeName(bytes) == name) {
            found = bytes;
            ++matches;
        }
    }
    closedir(dir);
    // Two broken names can decode alike; neither is picked then, as it could be the wrong file.
    return matches == 1 ? found : QByteArray();
}

} // namespace

QByteArray NativePath(const QString &chosen)
{
    const QByteArray direct = QFile::encodeName(chosen);
    if (Exists(direct) || !chosen.contains(QChar::ReplacementCharacter))
        return direct;
    const QStringList parts = chosen.split('/');
    QByteArray path;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += '/';
        const QByteArray encoded = QFile::encodeName(parts[i]);
        // The path /a/b splits into an empty part, a and b; the empty one adds no bytes, and the
        // slash comes with the next pass.
        if (parts[i].isEmpty() || Exists(path + encoded)) {
            path += encoded;
            continue;
        }
        const QByteArray entry = EntryNamed(path.endsWith('/') ? path.chopped(1) : path, parts[i]);
        if (entry.isEmpty())
            return direct;
        path += entry;
    }
    return path;
}

TOpenDialog::TOpenDialog(QWidget *owner, const QString &filter, const QString &defaultExt, TUiServices &services)
    : Filter(filter), DefaultExt(defaultExt), Owner(owner), Services(services)
{
}

bool TOpenDialog::Execute()
{
    const TOpenDialogSettings settings{QtFileFilter(Filter), DefaultExt.startsWith('.') ? DefaultExt.mid(1) : DefaultExt,
                                       LastFolder};
    const QStringList chosen = Services.ChooseFiles(Owner, settings);
    // A cancelled dialog leaves the names and the folder of the last choice as they were.
    if (chosen.isEmpty())
        return false;
    FileNames = chosen;
    FileName = chosen.first();
    LastFolder = QFileInfo(FileName).absolutePath();
    return true;
}
