// torvin-view under the offscreen platform: the demo song converted in a scratch copy and
// compared with its listing, broken files, drag and drop, export through FluidSynth and
// playback through its file audio driver.

#include "convert/convert.h"
#include "io/console.h"
#include "midi/chord.h"
#include "midi/midi_song.h"
#include "view/piano_roll.h"
#include "view/song_audio.h"
#include "view/view_window.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sndfile.h>
#include <tuple>

#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace torvin;

namespace {

// A note of the listing: time, name, velocity, duration, and the line itself.
struct ListedNote
{
    qint64 time;
    QString name;
    int velocity;
    qint64 duration;
    QString line;
};

struct Listing
{
    QList<int> numbers;              // of the @Mtrk sections
    QList<QList<ListedNote>> tracks; // per @Mtrk section, in file order
    QList<QPair<qint64, QString>> markers;
    QList<QPair<qint64, int>> tempos;               // time, beats per minute
    QList<std::tuple<qint64, int, int>> signatures; // time, numerator, denominator
};

Listing readListing(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    static const QRegularExpression note(
        QStringLiteral(R"(^ *(\d+) +([A-G]#?-?\d+) +(\d+) +(\d+)$)"));
    static const QRegularExpression text(QStringLiteral(R"(^ *(\d+) @TXT (.*)$)"));
    static const QRegularExpression tempo(QStringLiteral(R"(^ *(\d+) @TEMPO +(\d+)$)"));
    static const QRegularExpression beat(QStringLiteral(R"(^ *(\d+) @BEAT +(\d+)/(\d+)$)"));
    Listing listing;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).remove(QLatin1Char('\r'));
        if (line.startsWith(QStringLiteral("@Mtrk"))) {
            listing.tracks.append(QList<ListedNote>());
            listing.numbers.append(line.mid(5).trimmed().toInt());
            continue;
        }
        if (auto m = note.match(line); m.hasMatch())
            listing.tracks.last().append({m.captured(1).toLongLong(), m.captured(2),
                                          m.captured(3).toInt(), m.captured(4).toLongLong(), line});
        else if (auto t = text.match(line);
                 t.hasMatch() && listing.tracks.size() == 1 && t.captured(2).startsWith("Mes."))
            listing.markers.append({t.captured(1).toLongLong(), t.captured(2)});
        else if (auto b = tempo.match(line); b.hasMatch())
            listing.tempos.append({b.captured(1).toLongLong(), b.captured(2).toInt()});
        else if (auto s = beat.match(line); s.hasMatch())
            listing.signatures.append(
                {s.captured(1).toLongLong(), s.captured(2).toInt(), s.captured(3).toInt()});
    }
    return listing;
}

// Seconds at a tick by the listing's tempo lines (whole beats per minute, 96 ticks a quarter).
double listedSeconds(const Listing& listing, qint64 tick)
{
    double seconds = 0;
    qint64 at = 0;
    int bpm = 120;
    for (const auto& [time, value] : listing.tempos) {
        if (time >= tick)
            break;
        seconds += static_cast<double>(time - at) * 60.0 / bpm / 96;
        at = time;
        bpm = value;
    }
    return seconds + static_cast<double>(tick - at) * 60.0 / bpm / 96;
}

// The sounding spans of the listing's notes (velocity above 0), in seconds.
QList<QPair<double, double>> soundingSpans(const Listing& listing, int onlyTrack = -1)
{
    QList<QPair<double, double>> spans;
    for (int t = 0; t < listing.tracks.size(); ++t) {
        if (onlyTrack >= 0 && t != onlyTrack)
            continue;
        for (const ListedNote& n : listing.tracks[t])
            if (n.velocity > 0 && n.duration > 0)
                spans.append(
                    {listedSeconds(listing, n.time), listedSeconds(listing, n.time + n.duration)});
    }
    return spans;
}

struct Audio
{
    int rate = 0;
    std::vector<float> mono;
};

Audio readAudio(const QString& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr)
        return audio;
    audio.rate = info.samplerate;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[static_cast<std::size_t>(i * info.channels + c)];
        audio.mono.push_back(sum / static_cast<float>(info.channels));
    }
    return audio;
}

double rms(const Audio& audio, double from, double to)
{
    const auto begin = static_cast<std::size_t>(std::max(0.0, from) * audio.rate);
    const auto end = std::min(audio.mono.size(), static_cast<std::size_t>(to * audio.rate));
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double{audio.mono[i]} * audio.mono[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class ViewTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config_;
    QTemporaryDir work_;
    QString demo_;    // DEMO.EX in the scratch copy
    Listing listing_; // of the converted demo song
    std::unique_ptr<ViewWindow> window_;

    // Waits for the export to end and gives its outcome.
    bool exportAndWait(const QString& target, bool cancel = false)
    {
        QSignalSpy finished(window_.get(), &ViewWindow::exportFinished);
        window_->exportAudio(target);
        if (cancel)
            window_->cancelExport();
        if (finished.isEmpty() && !finished.wait(120000))
            return false;
        return finished.first().at(0).toBool();
    }

    // Closes the message boxes that failures open; gives their texts.
    QStringList closeMessages()
    {
        QStringList texts;
        for (QMessageBox* box : window_->findChildren<QMessageBox*>()) {
            if (box->isVisible())
                texts.append(box->text());
            box->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return texts;
    }

private slots:
    void initTestCase()
    {
        // Recent files and the sound font setting go to a scratch configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        QCoreApplication::setOrganizationName(QStringLiteral("torvin-test"));
        QCoreApplication::setApplicationName(QStringLiteral("torvin-view-test"));
        const QDir source(QStringLiteral(TORVIN_DEMO_DIR));
        for (const QString& name : source.entryList(QDir::Files))
            QVERIFY(QFile::copy(source.filePath(name), work_.filePath(name)));
        demo_ = work_.filePath(QStringLiteral("DEMO.EX"));
        // Opening converts in memory; File/Save Converted Files writes the listing beside it.
        ViewWindow window;
        QVERIFY2(window.openFile(demo_), qPrintable(window.lastError()));
        QVERIFY(!QFile::exists(work_.filePath(QStringLiteral("DEMO.SLG"))));
        QVERIFY2(window.saveConvertedFiles(), qPrintable(window.lastError()));
        listing_ = readListing(work_.filePath(QStringLiteral("DEMO.SLG")));
        QVERIFY(listing_.tracks.size() > 4);
    }

    void init()
    {
        window_ = std::make_unique<ViewWindow>();
        window_->setLibraryDir({});
        window_->resize(1400, 800);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void cleanup()
    {
        closeMessages();
        window_.reset();
    }

    void opensTheDemoAsTheListingHasIt()
    {
        QVERIFY2(window_->openFile(demo_), qPrintable(window_->lastError()));
        QVERIFY(window_->consolePanel()->isVisible());
        QVERIFY(window_->consoleView()->toPlainText().contains(QStringLiteral("Complete!")));
        PianoRoll& roll = *window_->roll();
        QCOMPARE(roll.laneCount(), listing_.tracks.size());
        std::size_t total = 0;
        for (int lane = 0; lane < roll.laneCount(); ++lane) {
            QCOMPARE(roll.laneTitle(lane), QStringLiteral("Track %1").arg(listing_.numbers[lane]));
            // Notes of velocity 0 are listed but not played, so not written to the MIDI file.
            QList<std::tuple<qint64, QString, qint64>> listed, shown;
            for (const ListedNote& n : listing_.tracks[lane])
                if (n.velocity > 0)
                    listed.append({n.time, n.name, n.duration});
            for (const SongNote& n : roll.laneNotes(lane))
                shown.append({n.Start, QString::fromLatin1(KeyName(n.Key).data()), n.Duration});
            std::sort(listed.begin(), listed.end());
            std::sort(shown.begin(), shown.end());
            QCOMPARE(shown, listed);
            total += static_cast<std::size_t>(shown.size());
        }
        QVERIFY(total > 1000);

        // Fitted to the window, every note lies within the view.
        roll.fitToWindow();
        for (int lane = 0; lane < roll.laneCount(); ++lane)
            for (const SongNote& n : roll.laneNotes(lane)) {
                const QRectF rect = roll.noteRect(lane, n);
                QVERIFY(rect.left() >= PianoRoll::kHeaderWidth);
                QVERIFY(rect.right() <= roll.viewport()->width() + 1);
                QVERIFY(rect.top() >= PianoRoll::kTopHeight);
                QVERIFY(rect.bottom() <= roll.viewport()->height() + 1);
            }
        roll.viewport()->repaint();
        QVERIFY(roll.paintedNotes() > 0);
        // Zoomed in, only the notes in view are painted.
        const int all = roll.paintedNotes();
        roll.zoomHorizontally(16);
        roll.viewport()->repaint();
        QVERIFY(roll.paintedNotes() < all / 4);
    }

    // Opening shows the song and writes nothing beside the exchange file.
    void openingWritesNothing()
    {
        QTemporaryDir dir;
        for (const QString& name : QDir(work_.path()).entryList({"*.EX", "*.$LB"}, QDir::Files))
            QVERIFY(QFile::copy(work_.filePath(name), dir.filePath(name)));
        const QStringList before = filesIn(dir.path());
        QVERIFY2(window_->openFile(dir.filePath(QStringLiteral("DEMO.EX"))),
                 qPrintable(window_->lastError()));
        QCOMPARE(filesIn(dir.path()), before);
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
        for (int lane = 0; lane < window_->roll()->laneCount(); ++lane) {
            int played = 0;
            for (const ListedNote& n : listing_.tracks[lane])
                played += n.velocity > 0 ? 1 : 0;
            QCOMPARE(static_cast<int>(window_->roll()->laneNotes(lane).size()), played);
        }
        QVERIFY(window_->consoleView()->toPlainText().contains(QStringLiteral("Complete!")));
    }

    // The lead sheet the viewer exports is the one the command line writes: compared with the
    // converter's own lead sheet of the same song, in both forms, with and without backing.
    void exportsTheLeadSheet()
    {
        QTemporaryDir dir;
        QVERIFY2(window_->openFile(demo_), qPrintable(window_->lastError()));
        struct Case
        {
            const char* file;
            LeadSheetOutput format;
            bool backing;
        };
        for (const Case& c : {Case{"demo.musicxml", LeadSheetOutput::MusicXml, false},
                              Case{"backing.musicxml", LeadSheetOutput::MusicXml, true},
                              Case{"demo.mxl", LeadSheetOutput::Mxl, false}}) {
            const QString target = dir.filePath(QString::fromLatin1(c.file));
            QVERIFY2(window_->exportLeadSheet(target, c.backing), qPrintable(window_->lastError()));
            ConvertOptions options;
            options.LibraryDir = work_.path().toStdString();
            options.LeadSheetFormat = c.format;
            options.LeadSheetBacking = c.backing;
            NullConsole console;
            ConvertedFiles expected;
            QCOMPARE(
                ConvertExchangeFileToMemory(demo_.toStdString(), options, console, expected).Result,
                ConvertResult::Converted);
            QFile written(target);
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray bytes = written.readAll();
            QCOMPARE(bytes, QByteArray(reinterpret_cast<const char*>(expected.LeadSheet.data()),
                                       static_cast<qsizetype>(expected.LeadSheet.size())));
        }
        // Only the lead sheets: no temporary file left.
        QCOMPARE(filesIn(dir.path()),
                 (QStringList{"backing.musicxml", "demo.musicxml", "demo.mxl"}));
        // Another suffix is refused and writes nothing.
        QVERIFY(!window_->exportLeadSheet(dir.filePath(QStringLiteral("demo.txt")), false));
        closeMessages();
        QCOMPARE(filesIn(dir.path()).size(), 3);
    }

    // A library directory chosen in the program, away from the song.
    void libraryFromAChosenDirectory()
    {
        QTemporaryDir song, library;
        QVERIFY(QFile::copy(demo_, song.filePath(QStringLiteral("DEMO.EX"))));
        for (const QString& name : QDir(work_.path()).entryList({"*.$LB"}, QDir::Files))
            QVERIFY(QFile::copy(work_.filePath(name), library.filePath(name)));
        window_->setLibraryDir(library.path());
        QVERIFY2(window_->openFile(song.filePath(QStringLiteral("DEMO.EX"))),
                 qPrintable(window_->lastError()));
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
        QCOMPARE(window_->lastWarning(), QString());
        QVERIFY(!QFile::exists(song.filePath(QStringLiteral("DEMO.MID"))));
    }

    void rulerBarsAreTheMeasuresAsPlayed()
    {
        QVERIFY(window_->openFile(demo_));
        const auto& bars = window_->roll()->bars();
        // Every pattern starts at the start of the measure its marker names.
        static const QRegularExpression number(QStringLiteral(R"(^Mes\.(\d+) )"));
        QVERIFY(!listing_.markers.isEmpty());
        for (const auto& [time, text] : listing_.markers) {
            const int measure = number.match(text).captured(1).toInt();
            QVERIFY2(measure >= 1 && measure <= static_cast<int>(bars.size()), qPrintable(text));
            QCOMPARE(bars[static_cast<std::size_t>(measure - 1)].Start, time);
        }
        // A bar starts at each time signature, as long as the signature says, and the bars
        // follow one another up to the end of the last note.
        for (const auto& [time, numerator, denominator] : listing_.signatures) {
            const auto bar = std::find_if(bars.begin(), bars.end(), [start = time](const Bar& b) {
                return b.Start == start;
            });
            QVERIFY(bar != bars.end());
            QCOMPARE(bar->Numerator, numerator);
            QCOMPARE(bar->Length, qint64{numerator} * 384 / denominator);
        }
        for (std::size_t i = 1; i < bars.size(); ++i)
            QCOMPARE(bars[i].Start, bars[i - 1].Start + bars[i - 1].Length);
        qint64 lastEnd = 0;
        for (const auto& track : listing_.tracks)
            for (const ListedNote& n : track)
                lastEnd = std::max(lastEnd, n.time + n.duration);
        QVERIFY(bars.back().Start < lastEnd);
        QVERIFY(bars.back().Start + bars.back().Length >= lastEnd);
    }

    void markersAreTheMarkerTexts()
    {
        QVERIFY(window_->openFile(demo_));
        QStringList texts;
        for (const auto& marker : listing_.markers)
            texts.append(marker.second);
        QCOMPARE(window_->roll()->markerTexts(), texts);
        for (int i = 0; i < listing_.markers.size(); ++i)
            QCOMPARE(window_->song()->Markers[static_cast<std::size_t>(i)].Time,
                     listing_.markers[i].first);
    }

    void clickOnANoteShowsItsListingLine()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        roll.zoomHorizontally(4);
        roll.setKeyHeight(6);
        roll.horizontalScrollBar()->setValue(0);
        const int lane = 1;
        const ListedNote& listed = listing_.tracks[lane][3];
        const auto& notes = roll.laneNotes(lane);
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const SongNote& n) {
            return n.Start == listed.time && KeyName(n.Key) == listed.name.toStdString();
        });
        QVERIFY(note != notes.end());
        const QPoint centre = roll.noteRect(lane, *note).center().toPoint();
        QVERIFY(roll.viewport()->rect().contains(centre));
        QTest::mouseClick(roll.viewport(), Qt::LeftButton, {}, centre);
        QVERIFY2(window_->statusBar()->currentMessage().endsWith(listed.line),
                 qPrintable(window_->statusBar()->currentMessage() + " / " + listed.line));
    }

    void muteSoloAndSeekByClicks()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        QTest::mouseClick(roll.muteSwitch(2), Qt::LeftButton);
        QVERIFY(roll.muted(2));
        QTest::mouseClick(roll.soloSwitch(3), Qt::LeftButton);
        QVERIFY(roll.soloed(3));
        QTest::mouseClick(roll.muteSwitch(2), Qt::LeftButton);
        QVERIFY(!roll.muted(2));
        const int x = static_cast<int>(roll.xOfTick(960));
        QTest::mouseClick(roll.viewport(), Qt::LeftButton, {},
                          QPoint(x, PianoRoll::kMarkerHeight + 5));
        QVERIFY(static_cast<double>(std::abs(roll.playTick() - 960)) <
                2.0 / roll.pixelsPerTick() + 1);
    }

    void aDroppedFileUrlOpens()
    {
        const QString midi = work_.filePath(QStringLiteral("DEMO.MID"));
        QVERIFY(QFile::exists(midi));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(midi)});
        const QPoint at = window_->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &drop);
        QCOMPARE(window_->currentFile(), QFileInfo(midi).absoluteFilePath());
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
        QVERIFY(window_->recentFiles().contains(QFileInfo(midi).absoluteFilePath()));
    }

    void brokenFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QFile demoMidi(work_.filePath(QStringLiteral("DEMO.MID")));
        QVERIFY(demoMidi.open(QIODevice::ReadOnly));
        const QByteArray midi = demoMidi.readAll();
        QTest::newRow("text renamed .MID")
            << "NOTES.MID" << QByteArray("just some text\r\nand more\r\n") << "neither";
        QTest::newRow("truncated .MID")
            << "HALF.MID" << midi.left(midi.size() / 2) << "runs past the end of the file";
        QTest::newRow("header only .MID") << "HEAD.MID" << midi.left(14) << "the file holds 0";
        QTest::newRow("text renamed .EX")
            << "TEXT.EX" << QByteArray("not an exchange file at all\r\n") << "not an exchange file";
        QTest::newRow("other name") << "song.txt" << QByteArray("hello") << "neither";
    }

    // A capture cut short: the message offers a salvage, which shows what it holds and says
    // what was dropped; a song converted without part of its backing says that too.
    void damagedAndIncompleteSongsSaySo()
    {
        QTemporaryDir dir;
        QFile whole(demo_);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(dir.filePath(QStringLiteral("CUT.EX")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(bytes.left(2000)); // inside block 4, the second track's last block
        cut.close();
        window_->setLibraryDir(work_.path());

        QVERIFY(!window_->openFile(cut.fileName()));
        QVERIFY2(window_->lastError().contains(QStringLiteral("ends inside block 4")),
                 qPrintable(window_->lastError()));
        auto* box = window_->findChild<QMessageBox*>(QStringLiteral("salvageMessage"));
        QVERIFY(box != nullptr);
        auto* salvage = box->findChild<QPushButton*>(QStringLiteral("salvageButton"));
        QVERIFY(salvage != nullptr);
        QTest::mouseClick(salvage, Qt::LeftButton);
        QTRY_COMPARE(window_->currentFile(), QFileInfo(cut.fileName()).absoluteFilePath());
        QVERIFY2(window_->lastWarning().contains(QStringLiteral("salvaged")),
                 qPrintable(window_->lastWarning()));
        QVERIFY(window_->lastWarning().contains(QStringLiteral("kept track 2 (CH 1)")));
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("CUT.EX")});

        // The demo without its library: shown, and said to lack its backing.
        window_->setLibraryDir(dir.path());
        QVERIFY(window_->openFile(demo_));
        QVERIFY2(window_->lastWarning().contains(QStringLiteral("without part of its backing")),
                 qPrintable(window_->lastWarning()));
        QVERIFY(window_->lastWarning().contains(QStringLiteral("Normal.$LB")));
        QCOMPARE(window_->statusBar()->currentMessage(), window_->lastWarning());
        window_->setLibraryDir({});
        QVERIFY(window_->openFile(demo_));
        QCOMPARE(window_->lastWarning(), QString());
    }

    void missingFileAndDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(!window_->openFile(dir.filePath(QStringLiteral("NOSUCH.MID"))));
        QVERIFY(window_->lastError().contains(QStringLiteral("NOSUCH.MID")));
        QVERIFY(window_->lastError().endsWith(QStringLiteral("no such file")));
        closeMessages();
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("SONG.EX")));
        QVERIFY(!window_->openFile(dir.filePath(QStringLiteral("SONG.EX"))));
        QVERIFY2(window_->lastError().contains(QStringLiteral("it is a directory")),
                 qPrintable(window_->lastError()));
        QCOMPARE(filesIn(dir.path()), QStringList());
    }

    // Ctrl+wheel zooms the time, with Shift the lanes; the View menu's keys do the same.
    void zoomByWheelAndKeys()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        const QPointF at = roll.viewport()->rect().center();
        const auto wheel = [&](Qt::KeyboardModifiers modifiers, int delta) {
            QWheelEvent event(at, roll.viewport()->mapToGlobal(at), {}, {0, delta}, Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(roll.viewport(), &event);
        };
        const double pixels = roll.pixelsPerTick();
        wheel(Qt::ControlModifier, 240);
        QVERIFY(std::abs(roll.pixelsPerTick() - pixels * 1.25 * 1.25) < 1e-9);
        wheel(Qt::ControlModifier, -120);
        QVERIFY(std::abs(roll.pixelsPerTick() - pixels * 1.25) < 1e-9);
        const int keys = roll.keyHeight();
        wheel(Qt::ControlModifier | Qt::ShiftModifier, 120);
        QCOMPARE(roll.keyHeight(), keys + 1);
        roll.setFocus();
        const double before = roll.pixelsPerTick();
        QTest::keyClick(window_.get(), Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(roll.pixelsPerTick() > before);
        QTest::keyClick(window_.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(roll.keyHeight(), keys);
        QVERIFY(std::abs(roll.pixelsPerTick() - pixels) < 1e-9);
    }

    void recentFilesReopen()
    {
        const QString midi = work_.filePath(QStringLiteral("DEMO.MID"));
        QVERIFY(window_->openFile(midi));
        QVERIFY(window_->openFile(demo_));
        QCOMPARE(
            window_->recentFiles().mid(0, 2),
            (QStringList{QFileInfo(demo_).absoluteFilePath(), QFileInfo(midi).absoluteFilePath()}));
        auto* menu = window_->findChild<QMenu*>(QStringLiteral("recentMenu"));
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->actions().size(), window_->recentFiles().size());
        menu->actions().at(1)->trigger();
        QCOMPARE(window_->currentFile(), QFileInfo(midi).absoluteFilePath());
    }

    void brokenFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QVERIFY(window_->openFile(demo_));
        const QStringList before = filesIn(dir.path());

        QVERIFY(!window_->openFile(file.fileName()));
        QVERIFY2(window_->lastError().contains(name), qPrintable(window_->lastError()));
        QVERIFY2(window_->lastError().contains(reason), qPrintable(window_->lastError()));
        QCOMPARE(closeMessages(), QStringList{window_->lastError()});
        QCOMPARE(filesIn(dir.path()), before);
        // The song shown before stays.
        QCOMPARE(window_->currentFile(), QFileInfo(demo_).absoluteFilePath());
    }

    void exportsTheDemoAsItSounds()
    {
        QVERIFY(FindSoundFont());
        QVERIFY(window_->openFile(demo_));
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("DEMO.wav"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(exportAndWait(target));
        qInfo("demo export to WAV took %lld ms", static_cast<long long>(clock.elapsed()));
        QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("DEMO.wav")});

        const Audio audio = readAudio(target);
        QCOMPARE(audio.rate, 44100);
        qint64 lastEnd = 0;
        for (const auto& track : listing_.tracks)
            for (const ListedNote& n : track)
                if (n.velocity > 0)
                    lastEnd = std::max(lastEnd, n.time + n.duration);
        const double playTime = listedSeconds(listing_, lastEnd);
        const double length = static_cast<double>(audio.mono.size()) / audio.rate;
        QVERIFY2(
            std::abs(length - (playTime + kReleaseTail)) <= 0.5,
            qPrintable(QStringLiteral("%1 s of audio, %2 s of song").arg(length).arg(playTime)));
        checkSoundFollowsListing(audio, soundingSpans(listing_), playTime);
    }

    // Solo one lane: silence wherever that track has no notes, though others do.
    void exportHearsSoloAsSeen()
    {
        QVERIFY(window_->openFile(demo_));
        const int lane = 2; // the second sequence track, which comes in late
        window_->roll()->setSoloed(lane, true);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("SOLO.flac"));
        QVERIFY(exportAndWait(target));
        const Audio audio = readAudio(target);
        QVERIFY(!audio.mono.empty());
        const auto spans = soundingSpans(listing_, lane);
        QVERIFY(!spans.isEmpty() && spans.first().first > 5);
        checkSoundFollowsListing(
            audio, spans, static_cast<double>(audio.mono.size()) / audio.rate - kReleaseTail);
    }

    void checkSoundFollowsListing(const Audio& audio, const QList<QPair<double, double>>& spans,
                                  double playTime)
    {
        // Per second: sound where a note sounds during it; silence where none sounds during it
        // or in the second and a half before (release tails).
        const double threshold = 1e-3;
        int loud = 0, quiet = 0;
        for (int second = 0; second < static_cast<int>(playTime); ++second) {
            const auto during = [&](double from, double to) {
                return std::any_of(spans.begin(), spans.end(),
                                   [&](const auto& s) { return s.first < to && s.second > from; });
            };
            const double level = rms(audio, second, second + 1);
            if (during(second, second + 1)) {
                QVERIFY2(level > threshold,
                         qPrintable(QStringLiteral("second %1: %2").arg(second).arg(level)));
                ++loud;
            } else if (!during(second - 1.5, second + 1)) {
                QVERIFY2(level < threshold,
                         qPrintable(QStringLiteral("second %1: %2").arg(second).arg(level)));
                ++quiet;
            }
        }
        qInfo("%d seconds with sound, %d silent", loud, quiet);
        QVERIFY(loud > 0);
    }

    void cancelledOrFailedExportLeavesNoFile()
    {
        QVERIFY(window_->openFile(demo_));
        QTemporaryDir out;
        QVERIFY(!exportAndWait(out.filePath(QStringLiteral("CANCEL.wav")), true));
        QCOMPARE(filesIn(out.path()), QStringList());
        QVERIFY(!exportAndWait(out.filePath(QStringLiteral("no/such/dir/X.wav"))));
        QVERIFY(!exportAndWait(out.filePath(QStringLiteral("X.mp3"))));
        QCOMPARE(filesIn(out.path()), QStringList());
    }

    // No sound font anywhere: playing and exporting say so, and nothing is written.
    void withoutASoundFontAClearMessage()
    {
        QVERIFY(window_->openFile(demo_));
        window_->setChosenSoundFont({});
        window_->setSystemSoundFonts({QStringLiteral("no/such/font.sf2")});
        QVERIFY(!window_->play());
        QVERIFY2(window_->lastError().contains(QStringLiteral("No General MIDI sound font")),
                 qPrintable(window_->lastError()));
        QVERIFY(window_->lastError().contains(QStringLiteral("fluid-soundfont-gm")));
        closeMessages();
        QTemporaryDir out;
        QVERIFY(!exportAndWait(out.filePath(QStringLiteral("X.wav"))));
        QVERIFY(window_->lastError().contains(QStringLiteral("No General MIDI sound font")));
        QCOMPARE(filesIn(out.path()), QStringList());
    }

    // Every lane muted: playback is heard as shown, that is, silent.
    void playbackHearsMuteAsSeen()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        for (int lane = 0; lane < roll.laneCount(); ++lane)
            roll.setMuted(lane, true);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("muted.wav"));
        window_->setAudioDriver(QStringLiteral("file"), target);
        QVERIFY2(window_->play(), qPrintable(window_->lastError()));
        QTest::qWait(1500);
        QVERIFY(window_->playPosition() > 1.0);
        window_->stop();
        window_->setAudioDriver({});
        const Audio audio = readAudio(target);
        QVERIFY(static_cast<double>(audio.mono.size()) / audio.rate > 1.0);
        QVERIFY2(rms(audio, 0, 1.0) < 1e-4, qPrintable(QString::number(rms(audio, 0, 1.0))));
    }

    void playbackThroughTheFileDriverWritesSamples()
    {
        QVERIFY(window_->openFile(demo_));
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("played.wav"));
        window_->setAudioDriver(QStringLiteral("file"), target);
        QVERIFY2(window_->play(), qPrintable(window_->lastError()));
        QTest::qWait(2000);
        QVERIFY(window_->playing());
        const double position = window_->playPosition();
        QVERIFY2(position > 1.0, qPrintable(QString::number(position)));
        // Pause holds the position; a click on the ruler moves it, also while playing.
        window_->pause();
        const double paused = window_->playPosition();
        QTest::qWait(300);
        QCOMPARE(window_->playPosition(), paused);
        PianoRoll& roll = *window_->roll();
        const std::int64_t tick = window_->song()->TickAt(30.0);
        QTest::mouseClick(
            roll.viewport(), Qt::LeftButton, {},
            QPoint(static_cast<int>(roll.xOfTick(tick)) + 1, PianoRoll::kMarkerHeight + 5));
        QVERIFY(std::abs(window_->playPosition() - 30.0) < 0.5);
        QVERIFY(window_->play());
        QTest::qWait(500);
        QVERIFY(window_->playing());
        QVERIFY2(window_->playPosition() > 30.0,
                 qPrintable(QString::number(window_->playPosition())));
        window_->stop();
        QCOMPARE(window_->playPosition(), 0.0);
        window_->setAudioDriver({}); // closes the file
        const Audio audio = readAudio(target);
        QVERIFY(audio.rate > 0);
        QVERIFY2(static_cast<double>(audio.mono.size()) / audio.rate > 1.0,
                 qPrintable(QString::number(audio.mono.size())));
        QVERIFY(rms(audio, 0, 2) > 1e-3);
    }
};

QTEST_MAIN(ViewTest)
#include "view_test.moc"
