// The Type column of File/Open's dialog for one file, as the desktop's MIME database makes it:
//   open_dialog_type DIR FILE [EXPECTED] [--screenshot PNG]
// Shows the dialog of the desktop program on DIR, waits until the file's row has its type,
// prints it, and exits 1 when EXPECTED is given and the type differs (2 for bad usage, 3 when
// the row never got a type). With --screenshot the dialog's file list is saved as a PNG.

#include "app/main_window.h"

#include <cstdio>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPixmap>
#include <QStringList>
#include <QThread>
#include <QTreeView>

namespace {

constexpr int kTypeColumn = 2;
constexpr int kWaitMs = 10000;

// The row's type is filled in by the model's gatherer thread some time after the listing.
QString waitForType(QFileSystemModel& model, const QString& path)
{
    QDeadlineTimer deadline(kWaitMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QModelIndex index = model.index(path, kTypeColumn);
        if (index.isValid()) {
            const QString type = model.data(index).toString();
            if (!type.isEmpty())
                return type;
        }
        QThread::msleep(10);
    }
    return {};
}

int usage()
{
    std::fputs("usage: open_dialog_type DIR FILE [EXPECTED] [--screenshot PNG]\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    QString screenshot;
    const auto shotAt = args.indexOf(QStringLiteral("--screenshot"));
    if (shotAt >= 0) {
        if (shotAt + 1 >= args.size())
            return usage();
        screenshot = args.at(shotAt + 1);
        args.remove(shotAt, 2);
    }
    if (args.size() < 2 || args.size() > 3)
        return usage();
    const QString dir = QDir(args.at(0)).absolutePath();
    const QString path = QDir(dir).filePath(args.at(1));

    QDir::setCurrent(dir);
    const auto dialog = torvin::makeOpenDialog(nullptr, QStringLiteral("*.EX"));
    dialog->setViewMode(QFileDialog::Detail);
    dialog->resize(720, 300);
    dialog->show();
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (model == nullptr) {
        std::fputs("open_dialog_type: the dialog has no file system model\n", stderr);
        return 3;
    }
    const QString type = waitForType(*model, path);
    if (type.isEmpty()) {
        std::fprintf(stderr, "open_dialog_type: no type shown for %s\n", qPrintable(path));
        return 3;
    }
    std::printf("%s\n", qPrintable(type));

    if (!screenshot.isEmpty()) {
        // The file list alone, its columns wide enough for the whole comment; the rest of the
        // dialog shows the machine's folders.
        QWidget* shown = dialog.get();
        if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            view->header()->resizeSections(QHeaderView::ResizeToContents);
            shown = view;
        }
        QCoreApplication::processEvents();
        if (!shown->grab().save(screenshot)) {
            std::fprintf(stderr, "open_dialog_type: cannot write %s\n", qPrintable(screenshot));
            return 3;
        }
    }
    if (args.size() == 3 && type != args.at(2)) {
        std::fprintf(stderr, "open_dialog_type: type \"%s\", expected \"%s\"\n", qPrintable(type),
                     qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
