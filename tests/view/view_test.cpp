// torvin-view under the offscreen platform: the demo song converted in a scratch copy and
// compared with its listing, broken files, drag and drop, export through FluidSynth (the same
// bytes as torvin-view --export's), playback through its file audio driver, and the audio
// settings: an output that cannot open, and the export level; opening that writes nothing (also
// in a folder the user may not write to), the warning bar, and the piano roll's navigation,
// reading, keyboard and colours.

#include "convert/convert.h"
#include "io/console.h"
#include "midi/chord.h"
#include "songfile/midi_song.h"
#include "view/audio_output.h"
#include "view/piano_roll.h"
#include "view/song_audio.h"
#include "view/view_window.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>
#include <sndfile.h>
#include <tuple>
#include <unistd.h>

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolTip>
#include <QUrl>
#include <QtTest>

using namespace torvin;

namespace {

// A note of the listing: time, name, velocity, duration, and the line itself.
struct ListedNote
{
    qint64 time;
    QString name;
    // Zero-velocity notes are kept here, so a caller that compares with what is shown or heard has
    // to filter them out itself.
    int velocity;
    qint64 duration;
    // The line as it stands in the listing, less its carriage return. Any padding in front is
    // kept, because clickOnANoteShowsItsListingLine expects the status message to end with exactly
    // this text.
    QString line;
};

// The parsed listing, which the tests use as the expected result. Times and durations are in
// ticks, 96 to a quarter. numbers and tracks grow together, one entry per section, so the same
// index in both means the same section, and the tests use that index as the lane number too.
struct Listing
{
    QList<int> numbers;              // of the @Mtrk sections
    QList<QList<ListedNote>> tracks; // per @Mtrk section, in file order
    // Time and text of the "Mes." lines of the first section. Texts in later sections are left
    // out, so this list can be compared one to one with the roll's markers.
    QList<QPair<qint64, QString>> markers;
    // In file order. listedSeconds stops at the first entry at or past its tick, so it depends on
    // the times rising.
    QList<QPair<qint64, int>> tempos;               // time, beats per minute
    QList<std::tuple<qint64, int, int>> signatures; // time, numerator, denominator
};

// Reads the listing in one pass. The only state is the section opened last: a note line is added
// to tracks.last(), so an @Mtrk line has to come before the first note. A line that matches no
// pattern is skipped without a word.
Listing readListing(const QString& path)
{
    QFile file(path);
    // The Qt Test macros leave a function with a plain return, which does not fit one that gives a
    // value, so an unreadable listing ends the whole run here.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // Four columns, anchored at both ends, so a line with anything more on it is no note. " 384
    // C#4 100 96" gives time 384, name C#4, velocity 100 and duration 96. The octave may be
    // negative, as in C-1.
    static const QRegularExpression note(
        QStringLiteral(R"(^ *(\d+) +([A-G]#?-?\d+) +(\d+) +(\d+)$)"));
    static const QRegularExpression text(QStringLiteral(R"(^ *(\d+) @TXT (.*)$)"));
    // Whole beats per minute only: a tempo with a fraction would not match and would be missing
    // from listedSeconds.
    static const QRegularExpression tempo(QStringLiteral(R"(^ *(\d+) @TEMPO +(\d+)$)"));
    static const QRegularExpression beat(QStringLiteral(R"(^ *(\d+) @BEAT +(\d+)/(\d+)$)"));
    Listing listing;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Latin-1 turns each byte into one character, so no byte can fail to decode. The carriage
        // return has to go because the patterns end in $: a note line ending in "96\r" would not
        // match.
        const QString line = QString::fromLatin1(raw).remove(QLatin1Char('\r'));
        if (line.startsWith(QStringLiteral("@Mtrk"))) {
            listing.tracks.append(QList<ListedNote>());
            // Skips the five characters of "@Mtrk", so "@Mtrk 3" gives 3. Anything that is not a
            // number gives 0.
            listing.numbers.append(line.mid(5).trimmed().toInt());
            continue;
        }
        // A line is taken as the first kind that fits. A text line outside the first section, or
        // without "Mes.", falls through to the tempo and beat patterns, which cannot match it, and
        // is dropped.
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
    // Adds up the stretches between tempo changes, then the rest at the tempo in force. With 120
    // from tick 0 and 60 from tick 384, tick 480 gives 384 * 60 / 120 / 96 = 2 seconds, plus 96 *
    // 60 / 60 / 96 = 1, so 3 seconds.
    double seconds = 0;
    qint64 at = 0;
    // The tempo a MIDI file has until it sets one. It counts only if the first tempo line comes
    // after tick 0.
    int bpm = 120;
    for (const auto& [time, value] : listing.tempos) {
        // A change exactly at the tick ends the loop too: no time has passed at the new tempo yet,
        // so the result is the same either way.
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
    // Start and end are each converted from their own tick, so a tempo change inside a note is
    // counted. The spans come track by track, so over several tracks they are not sorted by time.
    QList<QPair<double, double>> spans;
    for (int t = 0; t < listing.tracks.size(); ++t) {
        // A negative onlyTrack takes all the tracks. Otherwise it is an index into tracks, that is
        // a lane, and not the number after @Mtrk.
        if (onlyTrack >= 0 && t != onlyTrack)
            continue;
        for (const ListedNote& n : listing.tracks[t])
            if (n.velocity > 0 && n.duration > 0)
                spans.append(
                    {listedSeconds(listing, n.time), listedSeconds(listing, n.time + n.duration)});
    }
    return spans;
}

// A sound file mixed down to one channel. A file that could not be opened leaves rate at 0 and
// mono empty, so a test that divides by the rate needs a file that was written.
struct Audio
{
    int rate = 0;
    std::vector<float> mono;
};

// Decodes with libsndfile, so the same helper reads the exported WAV and FLAC files and what the
// file audio driver wrote.
Audio readAudio(const QString& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr)
        return audio;
    audio.rate = info.samplerate;
    // libsndfile delivers interleaved samples, so the buffer needs frames times channels. Channel
    // c of frame i is at i * channels + c.
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    // Gives the number of frames really read. The loop below goes by it and not by the header's
    // count, so a short file does not add silence at its end.
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[static_cast<std::size_t>(i * info.channels + c)];
        // The mean of the channels: a stereo frame of 0.5 and 0.1 becomes 0.3.
        audio.mono.push_back(sum / static_cast<float>(info.channels));
    }
    return audio;
}

// Root mean square level between two times in seconds, on a scale where 1 is full. At 44100
// samples a second, from 1 to 2 covers samples 44100 to 88199.
double rms(const Audio& audio, double from, double to)
{
    // Times outside the recording are cut to it. The clamp at 0 must come before the cast, since a
    // negative value does not fit an unsigned type.
    const auto begin = static_cast<std::size_t>(std::max(0.0, from) * audio.rate);
    const auto end = std::min(audio.mono.size(), static_cast<std::size_t>(to * audio.rate));
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i)
        sum += double{audio.mono[i]} * audio.mono[i];
    // An empty stretch, such as one wholly past the end, counts as silence and does not divide by
    // zero. A test for silence therefore also needs a check that the audio is there.
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

// Hidden files are listed so that a leftover temporary file with a leading dot shows up, and the
// order by name lets lists be compared directly. Directories are left out, which the tests with a
// directory named SONG.EX or DEMO.MID count on.
QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The loudest sample of any channel, in dB of full scale.
double peakDb(const QString& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    // Far below any level a test accepts, so a file that cannot be opened fails the check on its
    // peak.
    if (file == nullptr)
        return -1000;
    double peak = 0;
    // Has libsndfile scan the whole file for its largest absolute sample, scaled so that 1.0 is
    // full scale whatever the sample format.
    sf_command(file, SFC_CALC_NORM_SIGNAL_MAX, &peak, sizeof peak);
    sf_close(file);
    // The floor keeps the logarithm away from zero: digital silence gives -180 dB. A peak of 0.5
    // gives about -6.02 dB.
    return 20 * std::log10(std::max(peak, 1e-9));
}

// An unreadable file gives an empty array, the same as an empty file. The tests that compare two
// exports therefore check first that both exports reported success.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// torvin-view --export as a user runs it over ssh: no display, no platform chosen, and the
// settings the window keeps (the test's, copied to where the program looks).
int exportByCommand(const QStringList& arguments, QString* errors = nullptr)
{
    // The settings file under the organization and application names that initTestCase sets, which
    // differ from the program's own. Both paths lie below the scratch XDG_CONFIG_HOME, so the
    // user's real settings are not touched.
    const QString saved = QSettings().fileName();
    const QString program =
        QSettings(QStringLiteral("torvin"), QStringLiteral("torvin-view")).fileName();
    QDir().mkpath(QFileInfo(program).absolutePath());
    // QFile::copy does not overwrite, so the copy of an earlier run has to go first. If the test
    // has saved no settings yet, the program then starts with none as well.
    QFile::remove(program);
    if (QFile::exists(saved))
        QFile::copy(saved, program);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test itself runs with a platform chosen. A child process would inherit that, and the
    // export would no longer show that it can do without one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TORVIN_VIEW_PROGRAM), arguments);
    // A time-out and a program that could not be started both end here and give -1, which cannot
    // be taken for a successful exit code.
    if (!process.waitForFinished(120000))
        return -1;
    if (errors != nullptr)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    // After a crash the exit code means nothing, so that gives -1 too.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// "bar:beat:tick" of a tick, counted from the listing's own time signatures (96 ticks a
// quarter): a bar starts at each signature.
QString listedBarBeatTick(const Listing& listing, qint64 tick)
{
    // Walks bar by bar from tick 0. In plain 4/4, tick 1000 passes the bar ends 384 and 768 and
    // stops in bar 3, which starts at 768; the remaining 232 ticks are two beats of 96 and 40
    // ticks, so the result is "3:3:040".
    qint64 barStart = 0;
    int bar = 1;
    int numerator = 4, denominator = 4;
    int next = 0;
    for (;;) {
        // Takes up the signatures due by this bar's start. If several stand at the same tick, the
        // last one holds.
        while (next < listing.signatures.size() &&
               std::get<0>(listing.signatures[next]) <= barStart) {
            numerator = std::get<1>(listing.signatures[next]);
            denominator = std::get<2>(listing.signatures[next]);
            ++next;
        }
        // The next signature's tick, or the largest value if there is none, so that min below then
        // picks the bar's full length.
        const qint64 signature =
            next < listing.signatures.size() ? std::get<0>(listing.signatures[next]) : LLONG_MAX;
        // 384 ticks are a whole note, so 6/8 gives a bar of 288 ticks. A signature inside a bar
        // cuts the bar short: after 4/4, one at tick 192 ends bar 1 there and starts bar 2.
        const qint64 end = std::min(barStart + qint64{numerator} * 384 / denominator, signature);
        if (tick < end)
            break;
        barStart = end;
        ++bar;
    }
    // A beat is the signature's own unit: 96 ticks over 4, 48 over 8.
    const qint64 beat = 384 / denominator;
    return QStringLiteral("%1:%2:%3")
        .arg(bar)
        .arg((tick - barStart) / beat + 1)
        .arg((tick - barStart) % beat, 3, 10, QLatin1Char('0'));
}

// Sends a wheel event as a mouse would. 120 in delta is one notch, with x for a horizontal wheel
// and y for a vertical one; the pixel delta stays empty. sendEvent returns after the event is
// handled, so the caller can check the roll straight away.
void wheelAt(PianoRoll& roll, QPointF at, Qt::KeyboardModifiers modifiers, QPoint delta)
{
    QWheelEvent event(at, roll.viewport()->mapToGlobal(at), {}, delta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(roll.viewport(), &event);
}

// The fractional tick under viewport x.
double exactTickAt(const PianoRoll& roll, double x)
{
    // Undoes the roll's drawing: scroll offset plus the distance from the lane headers, divided by
    // the zoom. With a scroll value of 300, a point 100 pixels right of the headers and 2 pixels a
    // tick, it is tick 200. Kept as a fraction so that a shift of less than a tick can be
    // measured.
    return (roll.horizontalScrollBar()->value() + x - PianoRoll::kHeaderWidth) /
           roll.pixelsPerTick();
}

// Searches this window's own actions and no others. quitClosesEveryWindowAndCloseWindowOne has
// several windows open with the same shortcuts, so the window passed decides whose action is
// found. Gives null if none has the shortcut.
QAction* actionWithShortcut(QWidget& window, const QKeySequence& key)
{
    for (QAction* action : window.findChildren<QAction*>())
        if (action->shortcut() == key)
            return action;
    return nullptr;
}

// An object without an accessible interface gives an empty string, so the comparison fails with a
// readable message and the run goes on.
QString accessibleText(QObject* object, QAccessible::Text text)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face == nullptr ? QString() : face->text(text);
}

} // namespace

// Drives the real window through its public methods, its widgets and sent events, and checks it
// against the listing. The scratch folders, demo_ and listing_ are made once in initTestCase and
// are shared; init gives each test a new window_, and cleanup destroys it. Qt Test runs the slots
// in the order they are declared. Saved settings and recent files outlive a window, so a test that
// changes the audio settings puts them back.
class ViewTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config_;
    // Holds the demo's files and, after initTestCase, its converted DEMO.MID and DEMO.SLG, which
    // later tests open. Tests that check what gets written work in folders of their own.
    QTemporaryDir work_;
    QString demo_;    // DEMO.EX in the scratch copy
    Listing listing_; // of the converted demo song
    // Made anew for each test, so zoom, selection and mute state do not carry over.
    std::unique_ptr<ViewWindow> window_;

    // Waits for the export to end and gives its outcome.
    bool exportAndWait(const QString& target, bool cancel = false)
    {
        // The spy has to listen before the export starts, or the signal of an export that fails at
        // once would be missed.
        QSignalSpy finished(window_.get(), &ViewWindow::exportFinished);
        window_->exportAudio(target);
        if (cancel)
            window_->cancelExport();
        // If the signal has come already, wait() would look for a second one and run into the
        // time-out, so the list is checked first. No signal within two minutes counts as failure.
        if (finished.isEmpty() && !finished.wait(120000))
            return false;
        // The first argument of exportFinished is the success flag; a cancelled export gives false
        // as well.
        return finished.first().at(0).toBool();
    }

    // Settings/Audio, opened as the menu opens it.
    AudioSettingsDialog* openAudioSettings()
    {
        for (QAction* action : window_->findChildren<QAction*>()) {
            // Compared with the mnemonic's ampersand included, as the action stores its text.
            if (action->text() == QStringLiteral("&Audio..."))
                action->trigger();
        }
        const auto dialogs = window_->findChildren<AudioSettingsDialog*>();
        for (AudioSettingsDialog* dialog : dialogs) {
            // A dialog accepted earlier in the same test may still be a child of the window but is
            // hidden, so only a visible one counts. The result is null if the menu opened none.
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    // Closes the message boxes that failures open; gives their texts.
    QStringList closeMessages()
    {
        QStringList texts;
        for (QMessageBox* box : window_->findChildren<QMessageBox*>()) {
            // Boxes that are hidden already are closed as well but give no text, so the result
            // holds just what the user would see at this moment.
            if (box->isVisible())
                texts.append(box->text());
            box->close();
        }
        // A box that deletes itself when closed is only marked for deletion until the event loop
        // runs. Carrying that out now keeps a second call from finding it again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return texts;
    }

private slots:
    void initTestCase()
    {
        // Recent files and the sound font setting go to a scratch configuration.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
        // QSettings without arguments uses these two names. exportByCommand depends on that to
        // find the settings this test has saved.
        QCoreApplication::setOrganizationName(QStringLiteral("torvin-test"));
        QCoreApplication::setApplicationName(QStringLiteral("torvin-view-test"));
        // The demo is copied so that saving the converted files writes to the scratch folder and
        // not to the sources.
        const QDir source(QStringLiteral(TORVIN_DEMO_DIR));
        for (const QString& name : source.entryList(QDir::Files))
            QVERIFY(QFile::copy(source.filePath(name), work_.filePath(name)));
        demo_ = work_.filePath(QStringLiteral("DEMO.EX"));
        // Opening converts in memory; File/Save Converted Files writes the listing beside it.
        ViewWindow window;
        // A window of its own, gone at the end of this function. A failure here makes Qt Test skip
        // the test functions, all of which need the listing.
        QVERIFY2(window.openFile(demo_), qPrintable(window.lastError()));
        // Has to be checked before the save below, which creates this very file.
        QVERIFY(!QFile::exists(work_.filePath(QStringLiteral("DEMO.SLG"))));
        // Writes DEMO.MID as well as the listing; the drop, recent files and broken files tests
        // need it.
        QVERIFY2(window.saveConvertedFiles(), qPrintable(window.lastError()));
        listing_ = readListing(work_.filePath(QStringLiteral("DEMO.SLG")));
        // Later tests use fixed lanes up to number 3, so the song must have at least that many
        // sections.
        QVERIFY(listing_.tracks.size() > 4);
    }

    // Qt Test calls this before each test function, and for a function with data before each of
    // its rows.
    void init()
    {
        window_ = std::make_unique<ViewWindow>();
        // Drops a library folder that an earlier test may have chosen. With none set, the
        // libraries beside the song are used, which is where work_ has them.
        window_->setLibraryDir({});
        // The pixel checks need a known size. Tests that resize the window start from here too.
        window_->resize(1400, 800);
        window_->show();
        // The roll's geometry counts only after the window is laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Qt Test calls this after a failed test as well. The boxes are children of window_, so they
    // are closed while it still exists.
    void cleanup()
    {
        closeMessages();
        window_.reset();
        // The appearance is static and holds for the whole program, so a test that fails halfway
        // in dark colours would otherwise pass them on to the next one.
        ViewWindow::setAppearance({});
    }

    void opensTheDemoAsTheListingHasIt()
    {
        QVERIFY2(window_->openFile(demo_), qPrintable(window_->lastError()));
        QVERIFY(window_->consolePanel()->isVisible());
        QVERIFY(window_->consoleView()->toPlainText().contains(QStringLiteral("Complete!")));
        PianoRoll& roll = *window_->roll();
        // Lanes and sections match one to one, sections without notes included, which is why the
        // same index serves for both below.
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
            // The two sides may give notes that start together in a different order. Sorting both
            // by time, name and duration leaves the content alone to compare.
            std::sort(listed.begin(), listed.end());
            std::sort(shown.begin(), shown.end());
            QCOMPARE(shown, listed);
            total += static_cast<std::size_t>(shown.size());
        }
        // Guards against a comparison that succeeds because both sides are empty.
        QVERIFY(total > 1000);

        // Fitted to the window, every note lies within the view.
        roll.fitToWindow();
        for (int lane = 0; lane < roll.laneCount(); ++lane)
            for (const SongNote& n : roll.laneNotes(lane)) {
                const QRectF rect = roll.noteRect(lane, n);
                QVERIFY(rect.left() >= PianoRoll::kHeaderWidth);
                // One pixel of tolerance on the right and at the bottom, for positions that are
                // fractions of a pixel.
                QVERIFY(rect.right() <= roll.viewport()->width() + 1);
                QVERIFY(rect.top() >= PianoRoll::kTopHeight);
                QVERIFY(rect.bottom() <= roll.viewport()->height() + 1);
            }
        // repaint() draws at once, unlike update(), so paintedNotes() counts the paint just done.
        roll.viewport()->repaint();
        QVERIFY(roll.paintedNotes() > 0);
        // Zoomed in, only the notes in view are painted.
        const int all = roll.paintedNotes();
        // At 16 times the zoom about a sixteenth of the song is in view. A quarter as the limit
        // leaves room for a passage with more notes than the average.
        roll.zoomHorizontally(16);
        roll.viewport()->repaint();
        QVERIFY(roll.paintedNotes() < all / 4);
    }

    // Opening shows the song and writes nothing beside the exchange file.
    void openingWritesNothing()
    {
        QTemporaryDir dir;
        // Copies the exchange file and the libraries but not the DEMO.MID and DEMO.SLG that
        // initTestCase wrote. A file written by mistake would then be a new name in the folder.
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
            // Compares the number of played notes per lane; opensTheDemoAsTheListingHasIt compares
            // the notes themselves.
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
            // The call is given no format: the suffix of the target decides between plain MusicXML
            // and the compressed .mxl, while the options below have to name it.
            QVERIFY2(window_->exportLeadSheet(target, c.backing), qPrintable(window_->lastError()));
            ConvertOptions options;
            options.LibraryDir = work_.path().toStdString();
            options.LeadSheetFormat = c.format;
            options.LeadSheetBacking = c.backing;
            NullConsole console;
            ConvertedFiles expected;
            // A second conversion of the same file in memory is the expected result. Comparing the
            // .mxl byte by byte also means that the compressed form has to come out the same from
            // run to run.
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
        // The refusal opens a message box; it is closed here so that it does not stand in the way
        // of what follows.
        closeMessages();
        QCOMPARE(filesIn(dir.path()).size(), 3);
    }

    // A library directory chosen in the program, away from the song.
    void libraryFromAChosenDirectory()
    {
        QTemporaryDir song, library;
        // The song's folder gets the exchange file and nothing else, so the backing can come only
        // from the chosen library folder.
        QVERIFY(QFile::copy(demo_, song.filePath(QStringLiteral("DEMO.EX"))));
        for (const QString& name : QDir(work_.path()).entryList({"*.$LB"}, QDir::Files))
            QVERIFY(QFile::copy(work_.filePath(name), library.filePath(name)));
        window_->setLibraryDir(library.path());
        QVERIFY2(window_->openFile(song.filePath(QStringLiteral("DEMO.EX"))),
                 qPrintable(window_->lastError()));
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
        // An empty warning means that no part of the backing was missing. The lane count alone
        // would not show that.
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
        // Ties the marker's text to the ruler: "Mes.5 " at some tick means that bars[4] has to
        // start at that tick. A text without a number gives 0 and fails the range check before the
        // index is used.
        for (const auto& [time, text] : listing_.markers) {
            const int measure = number.match(text).captured(1).toInt();
            QVERIFY2(measure >= 1 && measure <= static_cast<int>(bars.size()), qPrintable(text));
            QCOMPARE(bars[static_cast<std::size_t>(measure - 1)].Start, time);
        }
        // A bar starts at each time signature, as long as the signature says, and the bars
        // follow one another up to the end of the last note.
        for (const auto& [time, numerator, denominator] : listing_.signatures) {
            // The start time is copied under a new name because a structured binding cannot be
            // captured directly before C++20.
            const auto bar = std::find_if(bars.begin(), bars.end(), [start = time](const Bar& b) {
                return b.Start == start;
            });
            QVERIFY(bar != bars.end());
            QCOMPARE(bar->Numerator, numerator);
            // 384 ticks are a whole note, so 3/4 gives 3 * 384 / 4 = 288 ticks.
            QCOMPARE(bar->Length, qint64{numerator} * 384 / denominator);
        }
        for (std::size_t i = 1; i < bars.size(); ++i)
            QCOMPARE(bars[i].Start, bars[i - 1].Start + bars[i - 1].Length);
        // Zero-velocity notes count here: the ruler covers them although they are not played. The
        // last bar has to start before the latest end and reach at least up to it, so there is
        // neither a bar too few nor one too many.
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
        // The texts were equal, so both lists have the same length and the index is valid for
        // each.
        for (int i = 0; i < listing_.markers.size(); ++i)
            QCOMPARE(window_->song()->Markers[static_cast<std::size_t>(i)].Time,
                     listing_.markers[i].first);
    }

    void clickOnANoteShowsItsListingLine()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        // Makes the note large enough to hit and to have its own colour at the centre. The zoom
        // may shift the view, so the scroll bar is set back to the start afterwards.
        roll.zoomHorizontally(4);
        roll.setKeyHeight(6);
        roll.horizontalScrollBar()->setValue(0);
        const int lane = 1;
        const ListedNote& listed = listing_.tracks[lane][3];
        const auto& notes = roll.laneNotes(lane);
        // The listing and the roll may order notes differently, so the note is looked up by start
        // and name and not by its index.
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const SongNote& n) {
            return n.Start == listed.time && KeyName(n.Key) == listed.name.toStdString();
        });
        QVERIFY(note != notes.end());
        const QPoint centre = roll.noteRect(lane, *note).center().toPoint();
        // A click outside the viewport would not reach the note, and the failure would then look
        // like a fault of the status line.
        QVERIFY(roll.viewport()->rect().contains(centre));
        QTest::mouseClick(roll.viewport(), Qt::LeftButton, {}, centre);
        const QString message = window_->statusBar()->currentMessage();
        QVERIFY2(message.endsWith(listed.line), qPrintable(message + " / " + listed.line));
        // Beside it, where the note stands as bar:beat:tick (from the listing's signatures)
        // and in seconds (from its tempos, which it gives in whole beats per minute).
        const QString position = listedBarBeatTick(listing_, listed.time);
        // The blanks on both sides keep "1:1:000" from being found inside "11:1:000".
        QVERIFY2(message.contains(QStringLiteral(" ") + position + QStringLiteral(" ")),
                 qPrintable(message + " / " + position));
        static const QRegularExpression clock(QStringLiteral(R"((\d+):(\d\d\.\d\d) s)"));
        const auto seconds = clock.match(message);
        QVERIFY2(seconds.hasMatch(), qPrintable(message));
        // "1:02.50 s" is 1 * 60 + 2.50 = 62.5 seconds. The tolerance covers the two decimals of
        // the message and the listing's tempos, which are rounded to whole beats.
        QVERIFY2(std::abs(seconds.captured(1).toInt() * 60 + seconds.captured(2).toDouble() -
                          listedSeconds(listing_, listed.time)) < 0.02,
                 qPrintable(message));
        // The note is the current one, drawn in the palette's highlight.
        QCOMPARE(roll.currentLane(), lane);
        QCOMPARE(roll.laneNotes(lane)[static_cast<std::size_t>(roll.currentNote())].Start,
                 listed.time);
        // Grabs the viewport after the click, so the pixel shows the note as the current one. The
        // same point was used for the click and lies inside the bar.
        const QImage image = roll.viewport()->grab().toImage();
        QCOMPARE(image.pixelColor(centre), roll.palette().color(QPalette::Highlight));
    }

    void muteSoloAndSeekByClicks()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        QTest::mouseClick(roll.muteSwitch(2), Qt::LeftButton);
        QVERIFY(roll.muted(2));
        QTest::mouseClick(roll.soloSwitch(3), Qt::LeftButton);
        QVERIFY(roll.soloed(3));
        // A second click on the same switch turns it off again; lane 3 stays soloed meanwhile,
        // which shows that the two states are independent.
        QTest::mouseClick(roll.muteSwitch(2), Qt::LeftButton);
        QVERIFY(!roll.muted(2));
        // The cast drops the fraction of a pixel, so the click can land a little before tick 960.
        // The check below allows two pixels' worth of ticks and one more for rounding: at 0.1
        // pixels a tick that is 21 ticks.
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
        // A widget gets a drop only after it has accepted the drag entering it, so both events are
        // sent in that order. The mime data belongs to this function and has to outlive both.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window_.get(), &drop);
        // The window keeps the absolute path, so the expected value is made absolute as well.
        QCOMPARE(window_->currentFile(), QFileInfo(midi).absoluteFilePath());
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
        QVERIFY(window_->recentFiles().contains(QFileInfo(midi).absoluteFilePath()));
    }

    // One row per kind of broken file; brokenFiles runs once for each. The reason column is a
    // piece of the message that has to appear beside the file's name.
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
        // 14 bytes are the complete header chunk of a standard MIDI file: a four-byte type, a
        // four-byte length and six bytes of data. The header is therefore valid and announces
        // tracks, but none follow.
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
        // The cut file's folder holds no libraries. Pointing to the demo's keeps a missing library
        // from adding its own warning to the one checked here.
        window_->setLibraryDir(work_.path());

        // Opening fails first; the salvage is offered in the message box and happens only after
        // its button is pressed.
        QVERIFY(!window_->openFile(cut.fileName()));
        QVERIFY2(window_->lastError().contains(QStringLiteral("ends inside block 4")),
                 qPrintable(window_->lastError()));
        auto* box = window_->findChild<QMessageBox*>(QStringLiteral("salvageMessage"));
        QVERIFY(box != nullptr);
        auto* salvage = box->findChild<QPushButton*>(QStringLiteral("salvageButton"));
        QVERIFY(salvage != nullptr);
        QTest::mouseClick(salvage, Qt::LeftButton);
        // The salvage may run after the click has returned, so this tries again until the file is
        // shown. The checks below depend on it.
        QTRY_COMPARE(window_->currentFile(), QFileInfo(cut.fileName()).absoluteFilePath());
        QVERIFY2(window_->lastWarning().contains(QStringLiteral("salvaged")),
                 qPrintable(window_->lastWarning()));
        QVERIFY(window_->lastWarning().contains(QStringLiteral("kept track 2 (CH 1)")));
        // Salvaging shows the song in memory: the folder still holds just the cut file.
        QCOMPARE(filesIn(dir.path()), QStringList{QStringLiteral("CUT.EX")});
        // The warning bar says it too; no library is wanting.
        QVERIFY(window_->warningBar()->isVisible());
        QVERIFY(!window_->warningBar()
                     ->findChild<QPushButton*>(QStringLiteral("libraryButton"))
                     ->isVisible());

        // The demo without its library: shown, and said to lack its backing.
        window_->setLibraryDir(dir.path());
        QVERIFY(window_->openFile(demo_));
        QVERIFY2(window_->lastWarning().contains(QStringLiteral("without part of its backing")),
                 qPrintable(window_->lastWarning()));
        QVERIFY(window_->lastWarning().contains(QStringLiteral("Normal.$LB")));
        QCOMPARE(window_->statusBar()->currentMessage(), window_->lastWarning());
        // With the choice cleared, the libraries beside the song are found again, and opening
        // without trouble has to clear the old warning.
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
        // A directory whose name has the suffix of a song: the suffix alone must not lead to an
        // attempt to read it.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("SONG.EX")));
        QVERIFY(!window_->openFile(dir.filePath(QStringLiteral("SONG.EX"))));
        QVERIFY2(window_->lastError().contains(QStringLiteral("it is a directory")),
                 qPrintable(window_->lastError()));
        // The list holds files only, so the directory made above does not appear in it.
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
        // Two notches of 120 each, and each notch multiplies the zoom by 1.25. One notch back then
        // has to leave a single factor of 1.25.
        wheel(Qt::ControlModifier, 240);
        QVERIFY(std::abs(roll.pixelsPerTick() - pixels * 1.25 * 1.25) < 1e-9);
        wheel(Qt::ControlModifier, -120);
        QVERIFY(std::abs(roll.pixelsPerTick() - pixels * 1.25) < 1e-9);
        const int keys = roll.keyHeight();
        wheel(Qt::ControlModifier | Qt::ShiftModifier, 120);
        // One notch makes each key's row one pixel higher.
        QCOMPARE(roll.keyHeight(), keys + 1);
        roll.setFocus();
        const double before = roll.pixelsPerTick();
        QTest::keyClick(window_.get(), Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(roll.pixelsPerTick() > before);
        // Ctrl+0 brings back both the time zoom and the key height from just after opening, so
        // they are compared with the values kept at the start.
        QTest::keyClick(window_.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(roll.keyHeight(), keys);
        QVERIFY(std::abs(roll.pixelsPerTick() - pixels) < 1e-9);
    }

    void recentFilesReopen()
    {
        const QString midi = work_.filePath(QStringLiteral("DEMO.MID"));
        QVERIFY(window_->openFile(midi));
        QVERIFY(window_->openFile(demo_));
        // The latest file comes first. Only the first two entries are compared because earlier
        // tests in this run may have left others in the same scratch configuration.
        QCOMPARE(
            window_->recentFiles().mid(0, 2),
            (QStringList{QFileInfo(demo_).absoluteFilePath(), QFileInfo(midi).absoluteFilePath()}));
        auto* menu = window_->findChild<QMenu*>(QStringLiteral("recentMenu"));
        QVERIFY(menu != nullptr);
        QCOMPARE(menu->actions().size(), window_->recentFiles().size());
        // Entry 1 is the MIDI file, opened before the demo.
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
        // Opens a good song first, so that the last check can show that a failed opening leaves it
        // in place.
        QVERIFY(window_->openFile(demo_));
        // Taken after the broken file was written, so the list contains that file, and anything
        // further would come from the attempt to open it.
        const QStringList before = filesIn(dir.path());

        QVERIFY(!window_->openFile(file.fileName()));
        QVERIFY2(window_->lastError().contains(name), qPrintable(window_->lastError()));
        QVERIFY2(window_->lastError().contains(reason), qPrintable(window_->lastError()));
        // Exactly one box, with the same text as lastError().
        QCOMPARE(closeMessages(), QStringList{window_->lastError()});
        QCOMPARE(filesIn(dir.path()), before);
        // The song shown before stays.
        QCOMPARE(window_->currentFile(), QFileInfo(demo_).absoluteFilePath());
    }

    void exportsTheDemoAsItSounds()
    {
        // The export needs a sound font; without one on the machine the test stops here, not at an
        // export that fails later.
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
        // The last end among the notes that sound. Zero-velocity notes do not count here, unlike
        // in the test of the ruler's bars.
        qint64 lastEnd = 0;
        for (const auto& track : listing_.tracks)
            for (const ListedNote& n : track)
                if (n.velocity > 0)
                    lastEnd = std::max(lastEnd, n.time + n.duration);
        const double playTime = listedSeconds(listing_, lastEnd);
        const double length = static_cast<double>(audio.mono.size()) / audio.rate;
        // The export runs on for kReleaseTail seconds after the last note so that it can fade out.
        // Half a second of tolerance covers the listing's rounded tempos and the blocks in which
        // sound is made.
        QVERIFY2(
            std::abs(length - (playTime + kReleaseTail)) <= 0.5,
            qPrintable(QStringLiteral("%1 s of audio, %2 s of song").arg(length).arg(playTime)));
        // A check that fails in the helper returns from the helper alone: the test is marked as
        // failed, but the lines below still run.
        checkSoundFollowsListing(audio, soundingSpans(listing_), playTime);
        // Near -1 dBFS at the fixed level, and never above the limiter's ceiling.
        const double peak = peakDb(target);
        qInfo("demo export peaks at %.2f dBFS", peak);
        QVERIFY2(peak <= kLimiterCeilingDb + 0.01 && peak > -2, qPrintable(QString::number(peak)));

        // The command line writes the same bytes, without a window or a display.
        const QString byCommand = out.filePath(QStringLiteral("command.wav"));
        QString errors;
        // Besides the exit code, standard error has to stay empty, so a stray warning of the
        // program fails this test too.
        QCOMPARE(exportByCommand({QStringLiteral("--export"), byCommand, demo_}, &errors), 0);
        QCOMPARE(errors, QString());
        QVERIFY(bytesOf(byCommand) == bytesOf(target));
    }

    // Settings/Audio's export level holds for the window and the command line alike.
    void exportLevelFromTheSettings()
    {
        QVERIFY(window_->openFile(demo_));
        AudioSettingsDialog* dialog = openAudioSettings();
        QVERIFY(dialog != nullptr);
        // The widgets are found by object name, so renaming one in the dialog breaks this test but
        // not the build.
        dialog->findChild<QRadioButton*>(QStringLiteral("levelPeak"))->setChecked(true);
        dialog->findChild<QDoubleSpinBox*>(QStringLiteral("peakTarget"))->setValue(-6);
        dialog->accept();
        // Read back from the saved settings, not from the dialog: accept() has to have stored
        // them.
        QCOMPARE(SavedExportLevel(), ExportLevel::Peak);
        QCOMPARE(SavedPeakTarget(), -6.0);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("DEMO.flac"));
        QVERIFY(exportAndWait(target));
        const double peak = peakDb(target);
        // With a target of -6, the sum is the distance of the measured peak from it.
        QVERIFY2(std::abs(peak + 6) < 0.01, qPrintable(QString::number(peak)));
        const QString byCommand = out.filePath(QStringLiteral("command.flac"));
        // The command gets no level on its command line. It can know it only from the settings
        // that exportByCommand copies for it.
        QCOMPARE(exportByCommand({QStringLiteral("--export"), byCommand, demo_}), 0);
        QVERIFY(bytesOf(byCommand) == bytesOf(target));
        // The saved level outlives this window, and the other export tests expect the fixed level.
        SaveExportLevel(ExportLevel::Fixed, kDefaultPeakTarget, kDefaultLoudnessTarget);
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
        // With more than five seconds before this lane's first note, the helper has seconds to
        // check for silence while other tracks play.
        QVERIFY(!spans.isEmpty() && spans.first().first > 5);
        // The length comes from the file and not from this lane's last note, so the seconds after
        // the lane has ended are checked for silence as well.
        checkSoundFollowsListing(
            audio, spans, static_cast<double>(audio.mono.size()) / audio.rate - kReleaseTail);
    }

    // Stands among the slots, but Qt Test does not run it as a test because it takes parameters.
    // The spans may come in any order and may overlap.
    void checkSoundFollowsListing(const Audio& audio, const QList<QPair<double, double>>& spans,
                                  double playTime)
    {
        // Per second: sound where a note sounds during it; silence where none sounds during it
        // or in the second and a half before (release tails).
        const double threshold = 1e-3;
        int loud = 0, quiet = 0;
        // Whole seconds only: with a play time of 62.7 the last one checked is second 61.
        for (int second = 0; second < static_cast<int>(playTime); ++second) {
            const auto during = [&](double from, double to) {
                // True if any span overlaps the stretch. A span that just touches one of its ends
                // does not count.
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
        // A song without spans would pass the loop unchecked; this makes it fail.
        QVERIFY(loud > 0);
    }

    void cancelledOrFailedExportLeavesNoFile()
    {
        QVERIFY(window_->openFile(demo_));
        QTemporaryDir out;
        // Cancelled directly after the start. The outcome has to be false, and the folder empty,
        // with no half-written file or temporary one.
        QVERIFY(!exportAndWait(out.filePath(QStringLiteral("CANCEL.wav")), true));
        QCOMPARE(filesIn(out.path()), QStringList());
        QCOMPARE(closeMessages(), QStringList()); // cancelling is no failure
        // A failure is a message box naming the file and the reason.
        struct Case
        {
            QString target;
            QString reason;
        };
        // One target that cannot be created and one whose format is refused, so both a system
        // error and a refusal by name have to reach the message.
        const Case cases[] = {
            {out.filePath(QStringLiteral("no/such/dir/X.flac")),
             QStringLiteral("No such file or directory")},
            {out.filePath(QStringLiteral("X.mp3")), QStringLiteral("only .wav, .flac and .ogg")},
        };
        for (const Case& c : cases) {
            QVERIFY(!exportAndWait(c.target));
            // Fetched before anything else opens a box, so the count belongs to this one export.
            const QStringList messages = closeMessages();
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages.front().contains(c.target) && messages.front().contains(c.reason),
                     qPrintable(messages.front()));
            QCOMPARE(window_->lastError(), messages.front());
        }
        QCOMPARE(filesIn(out.path()), QStringList());
    }

    // No sound font anywhere: playing and exporting say so, and nothing is written.
    void withoutASoundFontAClearMessage()
    {
        QVERIFY(window_->openFile(demo_));
        // Both sources have to be taken away: the font the user chose and the list of places
        // searched on the system, which is replaced by a path that does not exist.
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

    // Settings/Audio: the drivers FluidSynth offers; one that cannot open says what failed there
    // and in the message of Play, which points at Export Audio; the file driver then plays.
    void audioSettingsChooseTheOutput()
    {
        QVERIFY(window_->openFile(demo_));
        AudioSettingsDialog* dialog = openAudioSettings();
        QVERIFY(dialog != nullptr);
        QComboBox& drivers = *dialog->driverBox();
        const std::vector<std::string> offered = AudioDrivers();
        QCOMPARE(drivers.count(), static_cast<int>(offered.size()) + 1);
        QCOMPARE(drivers.itemData(0).toString(), QString()); // automatic
        // findData() gives -1 for a missing entry, and entry 0 is the automatic choice, so a
        // driver has to be found above 0.
        for (const std::string& driver : offered)
            QVERIFY(drivers.findData(QString::fromStdString(driver)) > 0);
        // The automatic entry names the driver it would try first.
        QVERIFY(drivers.itemText(0).contains(QString::fromStdString(AutomaticDrivers().front())));

        drivers.setCurrentIndex(drivers.findData(QStringLiteral("alsa")));
        QVERIFY(dialog->deviceBox()->isEnabled());
        dialog->deviceBox()->setCurrentText(QStringLiteral("torvin-no-such-device"));
        // Tries the values now in the dialog, before they are saved, and reports the result in the
        // dialog itself.
        QVERIFY(!dialog->tryOutput());
        QVERIFY2(dialog->outputStatus()->text().contains(QStringLiteral("torvin-no-such-device")),
                 qPrintable(dialog->outputStatus()->text()));
        // A choice that failed its trial can still be accepted. That leaves the saved output in
        // the state the next part needs: Play has to fail with it.
        dialog->accept();
        QCOMPARE(SavedAudioOutput(), (AudioOutput{"alsa", "torvin-no-such-device"}));
        QVERIFY(!window_->play());
        const QString error = window_->lastError();
        // The message has to name the driver with its device, quote the device in the reason, and
        // point to both ways out: the settings and the export.
        for (const QString& part :
             {QStringLiteral("alsa (torvin-no-such-device)"),
              QStringLiteral("\"torvin-no-such-device\""), QStringLiteral("Settings/Audio"),
              QStringLiteral("Export Audio")})
            QVERIFY2(error.contains(part), qPrintable(error));
        closeMessages();

        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("played.wav"));
        dialog = openAudioSettings();
        QVERIFY(dialog != nullptr);
        // For the file driver the device field holds the path of the file to write.
        dialog->driverBox()->setCurrentIndex(dialog->driverBox()->findData(QStringLiteral("file")));
        dialog->deviceBox()->setCurrentText(target);
        dialog->accept();
        QVERIFY2(window_->play(), qPrintable(window_->lastError()));
        // A little over a second in real time, so that the file ends up longer than the one second
        // checked below.
        QTest::qWait(1200);
        window_->stop();
        // Clears the saved output, so that later tests do not write to a file in a folder that is
        // gone by then.
        SaveAudioOutput({});
        window_->setAudioDriver({}); // closes the file
        const Audio audio = readAudio(target);
        QVERIFY(static_cast<double>(audio.mono.size()) / audio.rate > 1.0);
        QVERIFY(rms(audio, 0, 1) > 1e-3);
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
        // Sets the driver for this window directly, without the dialog.
        window_->setAudioDriver(QStringLiteral("file"), target);
        QVERIFY2(window_->play(), qPrintable(window_->lastError()));
        QTest::qWait(1500);
        // The position has to move on although nothing is heard, so the silence below is that of a
        // song that is playing.
        QVERIFY(window_->playPosition() > 1.0);
        window_->stop();
        window_->setAudioDriver({});
        const Audio audio = readAudio(target);
        QVERIFY(static_cast<double>(audio.mono.size()) / audio.rate > 1.0);
        // A limit ten times lower than the 1e-3 at which other tests count a second as sounding.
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
        // Read after the pause, so the 300 ms of waiting must not change it at all; the values are
        // compared exactly.
        const double paused = window_->playPosition();
        QTest::qWait(300);
        QCOMPARE(window_->playPosition(), paused);
        PianoRoll& roll = *window_->roll();
        const std::int64_t tick = window_->song()->TickAt(30.0);
        // One pixel is added because the cast drops the fraction; without it the click could land
        // just before the tick. The y position is five pixels into the ruler, below the markers'
        // rows.
        QTest::mouseClick(
            roll.viewport(), Qt::LeftButton, {},
            QPoint(static_cast<int>(roll.xOfTick(tick)) + 1, PianoRoll::kMarkerHeight + 5));
        QVERIFY(std::abs(window_->playPosition() - 30.0) < 0.5);
        // Playing again goes on from the place clicked and not from where the pause was.
        QVERIFY(window_->play());
        QTest::qWait(500);
        QVERIFY(window_->playing());
        QVERIFY2(window_->playPosition() > 30.0,
                 qPrintable(QString::number(window_->playPosition())));
        window_->stop();
        // Stop goes back to the start, unlike pause, which holds the position.
        QCOMPARE(window_->playPosition(), 0.0);
        window_->setAudioDriver({}); // closes the file
        const Audio audio = readAudio(target);
        QVERIFY(audio.rate > 0);
        QVERIFY2(static_cast<double>(audio.mono.size()) / audio.rate > 1.0,
                 qPrintable(QString::number(audio.mono.size())));
        QVERIFY(rms(audio, 0, 2) > 1e-3);
    }

    // Save Converted Files writes what the converter writes; when it cannot, it says why, and
    // the song stays.
    void savingWritesTheConvertersFiles()
    {
        QTemporaryDir dir;
        // Only the inputs are copied, so the DEMO.MID and DEMO.SLG compared below can come from
        // this save alone.
        for (const QString& name : QDir(work_.path()).entryList({"*.EX", "*.$LB"}, QDir::Files))
            QVERIFY(QFile::copy(work_.filePath(name), dir.filePath(name)));
        const QString song = dir.filePath(QStringLiteral("DEMO.EX"));
        QVERIFY2(window_->openFile(song), qPrintable(window_->lastError()));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("DEMO.MID"))));
        QVERIFY2(window_->saveConvertedFiles(), qPrintable(window_->lastError()));
        ConvertOptions options;
        options.LibraryDir = dir.path().toStdString();
        NullConsole console;
        ConvertedFiles expected;
        // A separate conversion in memory, with the same library folder, is what both saved files
        // are compared with.
        QCOMPARE(ConvertExchangeFileToMemory(song.toStdString(), options, console, expected).Result,
                 ConvertResult::Converted);
        QCOMPARE(bytesOf(dir.filePath(QStringLiteral("DEMO.MID"))),
                 QByteArray(reinterpret_cast<const char*>(expected.Midi.data()),
                            static_cast<qsizetype>(expected.Midi.size())));
        QCOMPARE(bytesOf(dir.filePath(QStringLiteral("DEMO.SLG"))),
                 QByteArray::fromStdString(expected.Listing));

        // A directory where DEMO.MID goes.
        QTemporaryDir blocked;
        // Only the exchange file goes here, so the library folder has to be named below for the
        // song to convert in full.
        QVERIFY(QFile::copy(song, blocked.filePath(QStringLiteral("DEMO.EX"))));
        QVERIFY(QDir(blocked.path()).mkdir(QStringLiteral("DEMO.MID")));
        window_->setLibraryDir(work_.path());
        QVERIFY(window_->openFile(blocked.filePath(QStringLiteral("DEMO.EX"))));
        QVERIFY(!window_->saveConvertedFiles());
        QVERIFY2(window_->lastError().contains(QStringLiteral("DEMO.MID")),
                 qPrintable(window_->lastError()));
        QCOMPARE(closeMessages(), QStringList{window_->lastError()});
        // The listing must not be left behind alone when the MIDI file cannot be written. The
        // directory DEMO.MID is not in the list, which holds files only.
        QCOMPARE(filesIn(blocked.path()), QStringList{QStringLiteral("DEMO.EX")});
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
    }

    // The installed demo, for anyone but root: a folder the user may read but not write.
    void aFolderTheUserMayNotWriteToShowsTheSong()
    {
        QTemporaryDir scratch;
        // A folder inside the scratch one, so that its mode can be closed while the temporary
        // folder around it stays writable for its owner.
        const QString dir = scratch.filePath(QStringLiteral("song"));
        QVERIFY(QDir().mkdir(dir));
        for (const QString& name : QDir(work_.path()).entryList({"*.EX", "*.$LB"}, QDir::Files))
            QVERIFY(QFile::copy(work_.filePath(name), dir + QLatin1Char('/') + name));
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther |
                                            QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        // QTemporaryDir makes its folder for the owner only. Others need read and execute on it to
        // reach the song's folder at all.
        QVERIFY(QFile::setPermissions(scratch.path(), readable | QFile::WriteOwner));
        QVERIFY(QFile::setPermissions(dir, readable));
        const QStringList before = filesIn(dir);
        const QString song = dir + QStringLiteral("/DEMO.EX");

        // File modes do not hold root back, so the direct test works for other users only. Root
        // takes the longer way below.
        if (::geteuid() != 0) {
            // The folder's mode holds for this user.
            QVERIFY(!QFileInfo(dir).isWritable());
            QVERIFY2(window_->openFile(song), qPrintable(window_->lastError()));
            QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
            QCOMPARE(window_->lastWarning(), QString());
            QCOMPARE(filesIn(dir), before);
            // Gives the write permission back, or QTemporaryDir could not remove the files in this
            // folder at the end.
            QVERIFY(QFile::setPermissions(dir, readable | QFile::WriteOwner));
            return;
        }
        // Root writes anywhere: the viewer runs as the user nobody.
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("run as root, this needs setpriv (util-linux) to open the song as another user");
        QTemporaryDir home;
        // Qt's permission flags take one hexadecimal digit each for owner, user, group and others,
        // so this opens the folder to everyone. The other user has to write its configuration and
        // the picture here.
        QVERIFY(QFile::setPermissions(home.path(), QFile::Permissions(0x7777)));
        const QString runtime = home.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkdir(runtime));
        // Qt expects the runtime folder to belong to the user who runs the program and warns
        // otherwise, so it is handed to user 65534, the one set below.
        QCOMPARE(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
        // Runs a command as that user and gives its exit code, or -1 if it does not start, crashes
        // or takes over a minute. HOME and the configuration folder point to the open scratch
        // folder, since root's own would be closed to it.
        const auto asNobody = [&](const QStringList& command, QString* output = nullptr) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            environment.insert(QStringLiteral("HOME"), home.path());
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            process.setProcessEnvironment(environment);
            // Puts standard error into the same output, so the check for "Permission denied" sees
            // both streams.
            process.setProcessChannelMode(QProcess::MergedChannels);
            // The "--" ends setpriv's own options; without it, an option of the command such as
            // --screenshot could be taken for one of setpriv's.
            process.start(setpriv,
                          QStringList{QStringLiteral("--reuid=65534"),
                                      QStringLiteral("--regid=65534"),
                                      QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                              command);
            if (!process.waitForFinished(60000))
                return -1;
            if (output != nullptr)
                *output = QString::fromLocal8Bit(process.readAll());
            return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        };
        // The folder is closed to that user indeed.
        QVERIFY(asNobody({QStringLiteral("touch"), dir + QStringLiteral("/probe")}) != 0);
        const QString picture = home.filePath(QStringLiteral("song.png"));
        QString output;
        QCOMPARE(asNobody({QStringLiteral(TORVIN_VIEW_PROGRAM), QStringLiteral("--screenshot"),
                           picture, song},
                          &output),
                 0);
        // A picture that loads shows that the viewer got as far as drawing its window.
        QVERIFY2(!QImage(picture).isNull(), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("Permission denied")), qPrintable(output));
        QCOMPARE(filesIn(dir), before);
    }

    // No library where it is looked for: a bar above the roll says so, names what was looked
    // for where, and its button chooses the library folder, which converts the song again.
    void aMissingLibraryShowsAWarningBarWithTheRemedy()
    {
        QTemporaryDir empty;
        window_->setLibraryDir(empty.path());
        QVERIFY(window_->openFile(demo_));
        QFrame* bar = window_->warningBar();
        QVERIFY(bar->isVisible());
        // Both positions are converted to the window's coordinates: the bar's lower edge must not
        // be below the roll's upper edge.
        QVERIFY(bar->mapTo(window_.get(), QPoint(0, bar->height())).y() <=
                window_->roll()->mapTo(window_.get(), QPoint(0, 0)).y());
        const QString text = bar->findChild<QLabel*>(QStringLiteral("warningText"))->text();
        QVERIFY2(text.contains(QStringLiteral("without part of its backing")), qPrintable(text));
        // The path is cleaned and given native separators, as the message shows it.
        QVERIFY2(text.contains(QStringLiteral("Looked for in ") +
                               QDir::toNativeSeparators(QDir::cleanPath(empty.path()))),
                 qPrintable(text));
        // Each file with what it costs the song, in full in the tooltip.
        const QString tip = bar->findChild<QLabel*>(QStringLiteral("warningText"))->toolTip();
        for (const char* file : {"Intro.$LB", "Normal.$LB", "Ending.$LB"}) {
            QVERIFY2(text.contains(QString::fromLatin1(file)), qPrintable(text));
            QVERIFY2(tip.contains(QDir(empty.path()).filePath(QString::fromLatin1(file)) +
                                  QStringLiteral(" not found; section ")),
                     qPrintable(tip));
        }
        // Counts the notes over all lanes anew at each call. It serves twice: fewer than listed
        // now, and all of them after the library is found.
        const auto notesShown = [&] {
            std::size_t notes = 0;
            for (int lane = 0; lane < window_->roll()->laneCount(); ++lane)
                notes += window_->roll()->laneNotes(lane).size();
            return notes;
        };
        std::size_t listed = 0;
        for (const auto& track : listing_.tracks)
            for (const ListedNote& n : track)
                listed += n.velocity > 0 ? 1 : 0;
        QVERIFY(notesShown() < listed);

        auto* button = bar->findChild<QPushButton*>(QStringLiteral("libraryButton"));
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        // The dialog has to exist right after the click, but it may take a moment to become
        // visible.
        auto* dialog = window_->findChild<QFileDialog*>(QStringLiteral("libraryDialog"));
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        dialog->setDirectory(work_.path());
        // The folder itself is selected, not something in it, since the dialog chooses a folder.
        dialog->selectFile(work_.path());
        // accept() is protected in QFileDialog but public in QDialog. The call through the base
        // class compiles, and being virtual it still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
        QTRY_VERIFY(!bar->isVisible());
        // Compared as QDir objects, so a difference in how the path is written, such as a slash at
        // the end, does not matter.
        QCOMPARE(QDir(window_->libraryDir()), QDir(work_.path()));
        QCOMPARE(window_->lastWarning(), QString());
        QCOMPARE(window_->roll()->laneCount(), listing_.tracks.size());
        QCOMPARE(notesShown(), listed);
    }

    // Ctrl+wheel zooms at the pointer: the tick under it stays there (within a pixel), at the
    // left, in the middle and at the right; zooming out stops with the whole song in view.
    void zoomKeepsTheTickUnderThePointer_data()
    {
        QTest::addColumn<double>("fraction"); // of the notes' width, from its left
        QTest::newRow("left") << 0.05;
        QTest::newRow("middle") << 0.5;
        QTest::newRow("right") << 0.95;
    }

    void zoomKeepsTheTickUnderThePointer()
    {
        QFETCH(double, fraction);
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        roll.zoomHorizontally(8);
        // A third of the way along, so that the view can move both ways. At an end of the scroll
        // range it could not follow, and the tick would shift.
        roll.horizontalScrollBar()->setValue(roll.horizontalScrollBar()->maximum() / 3);
        const double x = PianoRoll::kHeaderWidth +
                         fraction * (roll.viewport()->width() - PianoRoll::kHeaderWidth);
        const QPointF at(x, roll.viewport()->height() / 2.0);
        // Counted in notches above the start, the zoom goes 1, 2, 1, 4, 2, 1. It therefore never
        // comes back to the smallest zoom, where the tick could not stay in place.
        for (const int delta : {120, 120, -120, 360, -240, -120}) {
            const double before = exactTickAt(roll, x);
            const double pixels = roll.pixelsPerTick();
            wheelAt(roll, at, Qt::ControlModifier, {0, delta});
            QVERIFY(roll.pixelsPerTick() != pixels);
            // The shift in ticks times the pixels per tick gives the shift on the screen, so the
            // limit is one pixel at any zoom.
            QVERIFY2(
                std::abs(exactTickAt(roll, x) - before) * roll.pixelsPerTick() <= 1.0,
                qPrintable(
                    QStringLiteral("tick %1 went to %2").arg(before).arg(exactTickAt(roll, x))));
        }
        // The zoom stands at about 8 * 1.25 = 10 times the smallest, which 11 notches would undo.
        // The rest must have no effect, as the smallest zoom is the limit.
        for (int i = 0; i < 40; ++i)
            wheelAt(roll, at, Qt::ControlModifier, {0, -120});
        QCOMPARE(roll.pixelsPerTick(), roll.minPixelsPerTick());
        QCOMPARE(roll.horizontalScrollBar()->maximum(), 0);
        QCOMPARE(roll.xOfTick(0), double{PianoRoll::kHeaderWidth});
        QVERIFY(roll.xOfTick(roll.songEnd()) <= roll.viewport()->width());
        // The song fills the width: its end is within two pixels of the right edge, and by the
        // line above not beyond it.
        QVERIFY(roll.xOfTick(roll.songEnd()) >= roll.viewport()->width() - 2);
    }

    // Shift+wheel scrolls the time (also as a horizontal wheel); Home and End go to the ends.
    void shiftWheelHomeAndEndScrollTheTime()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        roll.zoomHorizontally(8);
        QScrollBar& time = *roll.horizontalScrollBar();
        const int lanes = roll.verticalScrollBar()->value();
        const QPointF at = roll.viewport()->rect().center();
        QTest::keyClick(&roll, Qt::Key_End);
        QVERIFY(time.maximum() > 0);
        QCOMPARE(time.value(), time.maximum());
        QVERIFY(roll.xOfTick(roll.songEnd()) <= roll.viewport()->width());
        QTest::keyClick(&roll, Qt::Key_Home);
        QCOMPARE(time.value(), 0);
        wheelAt(roll, at, Qt::ShiftModifier, {0, -120});
        // The scroll distance of one notch, measured here and not assumed; the checks below are
        // multiples of it.
        const int step = time.value();
        QVERIFY(step > 0);
        wheelAt(roll, at, Qt::ShiftModifier, {0, -240});
        // Two notches more, so three steps from the start. The notch back leaves two, and the
        // horizontal one leaves one.
        QCOMPARE(time.value(), 3 * step);
        wheelAt(roll, at, Qt::ShiftModifier, {0, 120});
        QCOMPARE(time.value(), 2 * step);
        wheelAt(roll, at, Qt::ShiftModifier, {120, 0});
        QCOMPARE(time.value(), step);
        QCOMPARE(roll.verticalScrollBar()->value(), lanes);
        // Opening fits the song at the smallest zoom, and the zoom by 8 is the only one since, so
        // no wheel event here has changed it.
        QCOMPARE(roll.pixelsPerTick(), roll.minPixelsPerTick() * 8);
    }

    // Fitted, the roll fits itself again as the window changes; the console panel gives up its
    // height first, so the roll keeps its room, and gets it back first.
    void fitFollowsAResizeAndTheConsoleGivesWayFirst()
    {
        window_->resize(1200, 800);
        QTRY_COMPARE(window_->size(), QSize(1200, 800));
        QVERIFY(window_->openFile(demo_));
        QDockWidget& panel = *window_->consolePanel();
        PianoRoll& roll = *window_->roll();
        QTRY_VERIFY(panel.isVisible());
        // Lets the layout settle after the console panel has appeared, since the heights read
        // below are the reference for the rest of the test.
        QTest::qWait(50);
        // What "fitted" means here: the flag is set, the zoom is the smallest one, the song's end
        // is in view and there is nothing left to scroll.
        const auto wholeSong = [&] {
            return roll.fitted() && roll.pixelsPerTick() == roll.minPixelsPerTick() &&
                   roll.xOfTick(roll.songEnd()) <= roll.viewport()->width() &&
                   roll.horizontalScrollBar()->maximum() == 0;
        };
        QVERIFY(wholeSong());
        const int rollHeight = roll.height();
        const int panelHeight = panel.height();
        const int line = QFontMetrics(window_->consoleView()->font()).lineSpacing();
        QVERIFY2(panelHeight < rollHeight / 2,
                 qPrintable(QStringLiteral("%1 / %2").arg(panelHeight).arg(rollHeight)));
        QVERIFY(panelHeight >= 4 * line);

        // Narrower and a little lower: fitted anew, the panel gives the height.
        const double wide = roll.pixelsPerTick();
        // The height is cut by exactly two lines of the console's font. The panel has to lose just
        // that, and the roll nothing.
        window_->resize(1000, 800 - 2 * line);
        QTRY_COMPARE(window_->size(), QSize(1000, 800 - 2 * line));
        QTRY_COMPARE(panel.height(), panelHeight - 2 * line);
        QCOMPARE(roll.height(), rollHeight);
        QVERIFY(wholeSong());
        // The smallest zoom depends on the width: fewer pixels for the same song make fewer pixels
        // a tick.
        QVERIFY(roll.pixelsPerTick() < wide);

        // Much lower: the panel keeps a couple of lines, the roll gives the rest.
        window_->resize(1000, 420);
        QTRY_COMPARE(window_->size(), QSize(1000, 420));
        QTest::qWait(50);
        // The panel has now given up more than the two lines of the step before.
        QVERIFY2(panel.height() < panelHeight - 2 * line,
                 qPrintable(QString::number(panel.height())));
        QVERIFY(window_->consoleView()->viewport()->height() >= 2 * line);
        QVERIFY(roll.height() < rollHeight);
        QVERIFY(wholeSong());

        // As high as at first: both as they were.
        window_->resize(1200, 800);
        QTRY_COMPARE(window_->size(), QSize(1200, 800));
        QTRY_COMPARE(panel.height(), panelHeight);
        QCOMPARE(roll.height(), rollHeight);
        QVERIFY(wholeSong());

        // Zoomed, it stays zoomed.
        roll.zoomHorizontally(2);
        // A zoom by hand ends the fitted state, so the wider window must show more of the song and
        // leave the scale as it is.
        const double zoomed = roll.pixelsPerTick();
        window_->resize(1300, 800);
        QTRY_COMPARE(window_->size(), QSize(1300, 800));
        QVERIFY(!roll.fitted());
        QCOMPARE(roll.pixelsPerTick(), zoomed);
    }

    // Each lane names its keys: every C with room, the key of each row at its notes, and a
    // tooltip on the axis.
    void thePitchAxisNamesTheKeys()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        roll.setKeyHeight(8); // rows 8 pixels high: every C has room
        int named = 0;
        for (int lane = 0; lane < roll.laneCount(); ++lane) {
            const auto labels = roll.keyLabels(lane);
            QVERIFY(!labels.isEmpty());
            for (const PianoRoll::KeyLabel& label : labels) {
                QCOMPARE(label.Text,
                         QString::fromLatin1(KeyName(static_cast<std::uint8_t>(label.Key)).data()));
                // Labels belong in the key axis, the strip of kKeyAxisWidth pixels at the right
                // edge of the lane header, and must not reach into the notes.
                QVERIFY(label.Rect.left() >= PianoRoll::kHeaderWidth - PianoRoll::kKeyAxisWidth);
                QVERIFY(label.Rect.right() < PianoRoll::kHeaderWidth);
                // keyAtY() has to be the inverse of the drawing: the middle of a label leads back
                // to its key, and further down the middle of a note to the note's key.
                QCOMPARE(roll.keyAtY(lane, label.Rect.center().y()), label.Key);
            }
            for (const SongNote& note : roll.laneNotes(lane)) {
                const int y = static_cast<int>(roll.noteRect(lane, note).center().y());
                QCOMPARE(roll.keyAtY(lane, y), int{note.Key});
                // MIDI keys count semitones with 12 to the octave from a C, so multiples of 12 are
                // the Cs, such as 60.
                if (note.Key % 12 == 0) {
                    QVERIFY2(std::any_of(labels.begin(), labels.end(),
                                         [&](const auto& l) { return l.Key == note.Key; }),
                             KeyName(note.Key).data());
                    ++named;
                }
            }
            // A lane may have no notes, as lane 0 does, and front() on it would not be valid.
            if (!roll.laneNotes(lane).empty()) {
                const SongNote& note = roll.laneNotes(lane).front();
                const int y = static_cast<int>(roll.noteRect(lane, note).center().y());
                // Four pixels left of the notes, so the point is in the key axis.
                QCOMPARE(roll.toolTipAt(QPoint(PianoRoll::kHeaderWidth - 4, y)),
                         QString::fromLatin1(KeyName(note.Key).data()));
            }
        }
        // Makes sure that the song had a C to check at all.
        QVERIFY(named > 0);
    }

    // Tooltips: a marker's whole text (shown whole where its row has room, else elided), a
    // note in words, and the M and S switches.
    void tooltipsOnMarkersNotesAndSwitches()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        const QStringList texts = roll.markerTexts();
        // Checks each marker label now in view and counts the whole ones in the second argument.
        // With allWhole set, a shortened text is a failure.
        const auto checkLabels = [&](bool allWhole, int& whole) {
            const auto labels = roll.markerLabels();
            QVERIFY(!labels.isEmpty());
            // The right end of the last text in each row. This works because the labels of a row
            // come from left to right.
            std::map<int, double> rowEnds;
            whole = 0;
            for (const PianoRoll::MarkerLabel& label : labels) {
                const QString& text = texts[label.Marker];
                if (label.Elided) {
                    QVERIFY2(!allWhole, qPrintable(text));
                    // A shortened text is either gone altogether or a beginning of the full one
                    // with an ellipsis: "Mes.1 P" and the sign, where chopped(1) removes the sign
                    // before the comparison.
                    QVERIFY2(label.Text.isEmpty() || (label.Text.endsWith(QChar(0x2026)) &&
                                                      text.startsWith(label.Text.chopped(1))),
                             qPrintable(label.Text));
                } else {
                    QCOMPARE(label.Text, text);
                    ++whole;
                }
                // Texts of a row do not overlap.
                QVERIFY(!rowEnds.count(label.Row) || rowEnds[label.Row] <= label.Rect.left());
                rowEnds[label.Row] = label.Rect.right();
                const double flag = roll.xOfTick(
                    window_->song()->Markers[static_cast<std::size_t>(label.Marker)].Time);
                // A label without text has no area to point at, so the position is taken on the
                // marker's flag, one pixel to its right and inside its row.
                const QPoint at = label.Text.isEmpty()
                                      ? QPoint(static_cast<int>(flag) + 1,
                                               label.Row * PianoRoll::kMarkerRowHeight + 5)
                                      : label.Rect.center().toPoint();
                QCOMPARE(roll.toolTipAt(at), text);
            }
        };
        // The whole song in view: every marker is there, the first one whole (it was cut to
        // "Mes.1 P..." with one row), most of them whole.
        QCOMPARE(roll.markerLabels().size(), texts.size());
        QVERIFY(!roll.markerLabels().first().Elided);
        int whole = 0;
        checkLabels(false, whole);
        // A failed check inside the lambda returns from the lambda only, so the test has to ask
        // whether to go on.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(whole > texts.size() / 2);
        // Zoomed in, every text in view is whole.
        roll.zoomHorizontally(8);
        for (int page = 0; page < 8; ++page) {
            // Eight stops from 0/7 to 7/7 of the scroll range, the last one at the very end of the
            // song.
            roll.horizontalScrollBar()->setValue(roll.horizontalScrollBar()->maximum() * page / 7);
            checkLabels(true, whole);
            if (QTest::currentTestFailed())
                return;
        }

        // A real tooltip over a note.
        roll.zoomHorizontally(0.5);
        roll.scrollToStart();
        const int lane = 1;
        const auto& notes = roll.laneNotes(lane);
        // The first note whose middle is inside the viewport; one outside it could not be pointed
        // at.
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const SongNote& n) {
            return roll.viewport()->rect().contains(roll.noteRect(lane, n).center().toPoint());
        });
        QVERIFY(note != notes.end());
        const QPoint centre = roll.noteRect(lane, *note).center().toPoint();
        QHelpEvent help(QEvent::ToolTip, centre, roll.viewport()->mapToGlobal(centre));
        QCoreApplication::sendEvent(roll.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // noteText() takes the note's index in its lane, which is the distance of the iterator
        // from the beginning.
        const QString words = roll.noteText(lane, static_cast<int>(note - notes.begin()));
        QCOMPARE(QToolTip::text(), roll.laneTitle(lane) + QLatin1Char('\n') + words);
        QVERIFY(words.startsWith(QString::fromLatin1(KeyName(note->Key).data())));
        QVERIFY(words.contains(QStringLiteral("velocity %1").arg(note->Velocity)));
        // The tooltip is a window of its own, shared by the program, and would stay for the next
        // test.
        QToolTip::hideText();

        for (int l = 0; l < roll.laneCount(); ++l) {
            QVERIFY(roll.muteSwitch(l)->toolTip().contains(roll.laneTitle(l)));
            QVERIFY(roll.soloSwitch(l)->toolTip().contains(roll.laneTitle(l)));
            QVERIFY(roll.laneHeader(l)->toolTip().contains(roll.laneDetails(l)));
        }
    }

    // Tab goes from the roll to each lane's header and its switches, all with accessible
    // names; Space works a switch (not Play); the arrow keys move the current note, which the
    // status line and the roll's accessible description report.
    void keyboardReachesLanesSwitchesAndNotes()
    {
        QVERIFY(window_->openFile(demo_));
        window_->activateWindow();
        // Keyboard focus works only in the active window; without the wait, the key events below
        // could go to no widget.
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        PianoRoll& roll = *window_->roll();
        roll.setFocus();
        QTRY_VERIFY(roll.hasFocus());
        QCOMPARE(accessibleText(&roll, QAccessible::Name), QStringLiteral("Piano roll"));
        // Sends Tab to whatever has the focus and gives the widget that has it afterwards, so each
        // call is one step in the tab order.
        const auto tab = [] {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            return QApplication::focusWidget();
        };
        for (int lane = 0; lane < 3; ++lane) {
            const QString title = roll.laneTitle(lane);
            // The expected order within a lane is header, mute, solo, and then the next lane's
            // header. Leaving out a step would shift all the checks after it.
            QCOMPARE(tab(), roll.laneHeader(lane));
            QCOMPARE(accessibleText(roll.laneHeader(lane), QAccessible::Name), title);
            QVERIFY(accessibleText(roll.laneHeader(lane), QAccessible::Description)
                        .startsWith(roll.laneDetails(lane)));
            QCOMPARE(tab(), roll.muteSwitch(lane));
            QCOMPARE(accessibleText(roll.muteSwitch(lane), QAccessible::Name),
                     QStringLiteral("Mute ") + title);
            QTest::keyClick(roll.muteSwitch(lane), Qt::Key_Space);
            QVERIFY(roll.muted(lane));
            QCOMPARE(tab(), roll.soloSwitch(lane));
            QCOMPARE(accessibleText(roll.soloSwitch(lane), QAccessible::Name),
                     QStringLiteral("Solo ") + title);
            QTest::keyClick(roll.soloSwitch(lane), Qt::Key_Return);
            QVERIFY(roll.soloed(lane));
            QVERIFY(accessibleText(roll.laneHeader(lane), QAccessible::Description)
                        .endsWith(QStringLiteral("muted, soloed")));
            // A switch that is on shows it: red for mute, amber for solo.
            const QColor mute = roll.muteSwitch(lane)->palette().color(QPalette::Button);
            const QColor solo = roll.soloSwitch(lane)->palette().color(QPalette::Button);
            // Colours are compared by how far their channels lie apart, not by exact value: red
            // has to stand well above green here, and for amber both red and green above blue.
            QVERIFY2(mute.red() > mute.green() + 60, qPrintable(mute.name()));
            QVERIFY2(solo.red() > solo.blue() + 60 && solo.green() > solo.blue() + 60,
                     qPrintable(solo.name()));
        }
        // Space is also the key for Play. Three presses on the mute switches must not have started
        // it.
        QVERIFY(!window_->playing());
        QCOMPARE(closeMessages(), QStringList());

        // Between headers with Up and Down; Right goes into the lane's notes.
        roll.laneHeader(0)->setFocus();
        QTest::keyClick(roll.laneHeader(0), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), roll.laneHeader(1));
        QTest::keyClick(roll.laneHeader(1), Qt::Key_Down);
        QTest::keyClick(roll.laneHeader(2), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), roll.laneHeader(1));
        QTest::keyClick(roll.laneHeader(1), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), &roll);
        QCOMPARE(roll.currentLane(), 1);
        QCOMPARE(roll.currentNote(), 0);
        // Tells whether both reports name the current note: the accessible description with lane
        // title and note text, and the status line, which has to end with the note's listing line.
        const auto reported = [&] {
            const QString words = roll.laneTitle(roll.currentLane()) + QStringLiteral(": ") +
                                  roll.noteText(roll.currentLane(), roll.currentNote());
            return accessibleText(&roll, QAccessible::Description) == words &&
                   window_->statusBar()->currentMessage().endsWith(
                       QString::fromStdString(ListingLine(roll.laneNotes(
                           roll.currentLane())[static_cast<std::size_t>(roll.currentNote())])));
        };
        QVERIFY(reported());
        QTest::keyClick(&roll, Qt::Key_Right);
        QTest::keyClick(&roll, Qt::Key_Right);
        QCOMPARE(roll.currentNote(), 2);
        QTest::keyClick(&roll, Qt::Key_Left);
        QCOMPARE(roll.currentNote(), 1);
        QVERIFY(reported());
        // Down: the next lane with notes, at the note nearest in time.
        const std::int64_t at = roll.laneNotes(1)[1].Start;
        QTest::keyClick(&roll, Qt::Key_Down);
        QCOMPARE(roll.currentLane(), 2);
        std::int64_t nearest = LLONG_MAX;
        for (const SongNote& n : roll.laneNotes(2))
            nearest = std::min(nearest, std::abs(n.Start - at));
        // Compares distances, not indexes: two notes may be equally near, and either one is right.
        QCOMPARE(
            std::abs(roll.laneNotes(2)[static_cast<std::size_t>(roll.currentNote())].Start - at),
            nearest);
        QVERIFY(reported());
        QTest::keyClick(&roll, Qt::Key_Up);
        QCOMPARE(roll.currentLane(), 1);
        // M and S switch the current note's lane; Home and End go to its first and last note.
        QTest::keyClick(&roll, Qt::Key_M);
        // The loop above left lanes 0 to 2 muted and soloed, so one press of each key turns them
        // off for lane 1.
        QVERIFY(!roll.muted(1));
        QTest::keyClick(&roll, Qt::Key_S);
        QVERIFY(!roll.soloed(1));
        QVERIFY(!roll.muteSwitch(1)->isChecked());
        // At this zoom the song is wider than the view, so that Home and End have something to
        // scroll.
        roll.zoomHorizontally(8);
        QTest::keyClick(&roll, Qt::Key_End);
        QCOMPARE(roll.currentNote(), static_cast<int>(roll.laneNotes(1).size()) - 1);
        QCOMPARE(roll.horizontalScrollBar()->value(), roll.horizontalScrollBar()->maximum());
        QTest::keyClick(&roll, Qt::Key_Home);
        QCOMPARE(roll.currentNote(), 0);
        QCOMPARE(roll.horizontalScrollBar()->value(), 0);
        // Enter: the play head to the note.
        QTest::keyClick(&roll, Qt::Key_Right);
        QTest::keyClick(&roll, Qt::Key_Return);
        // Right went from note 0 to note 1, and Enter has to put the play head exactly on its
        // start, not just near it as a click would.
        QCOMPARE(roll.playTick(), roll.laneNotes(1)[1].Start);
    }

    // A drag along the ruler selects to the beat; a double click on a marker selects its
    // section, up to the next marker or the end.
    void dragOnTheRulerAndDoubleClickOnAMarkerSelect()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        const auto& bars = roll.bars();
        const int y = PianoRoll::kMarkerHeight + 5;
        const auto xAt = [&](std::int64_t tick) { return static_cast<int>(roll.xOfTick(tick)); };
        QSignalSpy changed(&roll, &PianoRoll::selectionChanged);
        // The drag starts 20 ticks after one bar line and ends 20 ticks before another. The
        // selection has to come out at the bar lines themselves, as the nearest beats.
        QTest::mousePress(roll.viewport(), Qt::LeftButton, {}, QPoint(xAt(bars[1].Start + 20), y));
        QTest::mouseMove(roll.viewport(), QPoint(xAt(bars[2].Start), y));
        QTest::mouseMove(roll.viewport(), QPoint(xAt(bars[3].Start - 20), y));
        QTest::mouseRelease(roll.viewport(), Qt::LeftButton, {},
                            QPoint(xAt(bars[3].Start - 20), y));
        QCOMPARE(roll.selectionStart(), bars[1].Start);
        QCOMPARE(roll.selectionEnd(), bars[3].Start);
        QVERIFY(!changed.isEmpty());
        // The press moved the play head; a click without a drag leaves the selection.
        QVERIFY(static_cast<double>(std::abs(roll.playTick() - (bars[1].Start + 20))) <=
                1 / roll.pixelsPerTick() + 1);
        QTest::mouseClick(roll.viewport(), Qt::LeftButton, {}, QPoint(xAt(bars[5].Start), y));
        QCOMPARE(roll.selectionEnd(), bars[3].Start);

        const auto& markers = window_->song()->Markers;
        QVERIFY(markers.size() >= 3);
        // The second marker, whose section ends at the next one, and the last, whose section ends
        // with the song.
        for (const std::size_t m : {std::size_t{1}, markers.size() - 1}) {
            QTest::mouseDClick(roll.viewport(), Qt::LeftButton, {},
                               QPoint(xAt(markers[m].Time) + 3, 5));
            QCOMPARE(roll.selectionStart(), markers[m].Time);
            QCOMPARE(roll.selectionEnd(),
                     m + 1 < markers.size() ? markers[m + 1].Time : roll.songEnd());
        }
        roll.clearSelection();
        QVERIFY(!roll.hasSelection());
    }

    // Loop: playback starts inside the selection and goes round it.
    void loopPlaysTheSelectionOverAndOver()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        const auto& bars = roll.bars();
        roll.setSelection(bars[1].Start, bars[3].Start);
        const double from = window_->song()->SecondsAt(bars[1].Start);
        const double to = window_->song()->SecondsAt(bars[3].Start);
        QTemporaryDir out;
        window_->setAudioDriver(QStringLiteral("file"), out.filePath(QStringLiteral("loop.wav")));
        window_->setLooping(true);
        QVERIFY2(window_->play(), qPrintable(window_->lastError()));
        QVERIFY(window_->playPosition() >= from && window_->playPosition() < from + 0.2);
        // Start values beyond any position in the song, so that the first reading replaces both.
        double lowest = 1e9, highest = 0, last = 0;
        int rounds = 0;
        QElapsedTimer clock;
        clock.start();
        // In milliseconds: twice the loop's length and 0.8 seconds more. For a loop of 4 seconds
        // that is 8.8 seconds, enough to jump back twice.
        while (clock.elapsed() < static_cast<qint64>((to - from) * 2000 + 800)) {
            QTest::qWait(40);
            const double position = window_->playPosition();
            lowest = std::min(lowest, position);
            highest = std::max(highest, position);
            // Only a jump back of more than a second counts as a new round, so a small
            // irregularity in the position does not.
            if (position < last - 1.0)
                ++rounds;
            last = position;
        }
        QVERIFY(window_->playing());
        window_->stop();
        window_->setAudioDriver({});
        qInfo("loop %.2f to %.2f s: heard %.2f to %.2f s, %d rounds", from, to, lowest, highest,
              rounds);
        QVERIFY(rounds >= 2);
        QVERIFY(lowest >= from - 0.01);
        // A little beyond the end is allowed, since the position may be read just before the jump
        // back takes effect.
        QVERIFY2(highest <= to + 0.06, qPrintable(QString::number(highest)));
    }

    // The tempo factor plays the song faster or slower, keeping the place when changed; the
    // view follows the play head while playing, unless told not to.
    void tempoFactorAndFollowPlay()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        // With a sixteenth of the song in view, the head leaves the view within the test unless
        // the view follows.
        roll.zoomHorizontally(16);
        roll.scrollToStart();
        QTemporaryDir out;
        window_->setAudioDriver(QStringLiteral("file"), out.filePath(QStringLiteral("fast.wav")));
        window_->setTempoFactor(2.0);
        // The box shows percent, so a factor of 2.0 stands as 200; setting it to 100 further down
        // has to give the factor 1.0.
        QCOMPARE(window_->findChild<QSpinBox*>(QStringLiteral("tempoFactor"))->value(), 200);
        QVERIFY(window_->followPlay());
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(window_->play(), qPrintable(window_->lastError()));
        // The rate from half a second on, once the output runs.
        QTest::qWait(500);
        const double begun = window_->playPosition();
        const qint64 begunAt = clock.elapsed();
        while (clock.elapsed() < 3000) {
            QTest::qWait(50);
            // A negative tick means that there is no play head to look for.
            if (roll.playTick() >= 0) {
                const double x = roll.xOfTick(roll.playTick());
                QVERIFY2(x >= PianoRoll::kHeaderWidth && x <= roll.viewport()->width(),
                         qPrintable(QString::number(x)));
            }
        }
        const double position = window_->playPosition();
        const double wall = static_cast<double>(clock.elapsed() - begunAt) / 1000;
        // Seconds of the song per second of real time. 5 seconds of song in 2.5 seconds give 2.0,
        // the factor set above.
        const double rate = (position - begun) / wall;
        qInfo("at 200 %%: %.2f s of the song in %.2f s", position - begun, wall);
        QVERIFY2(std::abs(rate - 2.0) < 0.25, qPrintable(QString::number(rate)));
        QVERIFY(roll.horizontalScrollBar()->value() > 0);
        // Back to the tempo as written, in the same place, still playing.
        window_->findChild<QSpinBox*>(QStringLiteral("tempoFactor"))->setValue(100);
        QCOMPARE(window_->tempoFactor(), 1.0);
        QVERIFY(window_->playing());
        // The time left for the change is 0.2 seconds; a position worked out anew with the new
        // factor from the start would be far off.
        QVERIFY(std::abs(window_->playPosition() - position) < 0.2);
        // Not following: the view stays, though the head leaves it.
        window_->setFollowPlay(false);
        roll.scrollToStart();
        QTest::qWait(600);
        QCOMPARE(roll.horizontalScrollBar()->value(), 0);
        // The head was already well into the song when the view went back to the start, so it now
        // lies beyond the right edge.
        QVERIFY(roll.xOfTick(roll.playTick()) > roll.viewport()->width());
        window_->stop();
        window_->setAudioDriver({});
    }

    // Drawn from the palette: dark colours give a dark roll with notes that stand out, light
    // ones a light roll.
    void theRollTakesItsColoursFromThePalette()
    {
        QVERIFY(window_->openFile(demo_));
        PianoRoll& roll = *window_->roll();
        // A lane without notes gives a clear background, so a pixel taken from it cannot happen to
        // be a note.
        QVERIFY(roll.laneNotes(0).empty()); // the conductor's lane: its background only
        for (const bool dark : {true, false}) {
            ViewWindow::setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            // Lets the change of palette reach the widgets before the picture is taken.
            QCoreApplication::processEvents();
            // Compares two truth values, so one line serves for both appearances.
            QCOMPARE(roll.palette().color(QPalette::Base).lightness() < 128, dark);
            const QImage image = roll.viewport()->grab().toImage();
            const QColor background =
                image.pixelColor(roll.viewport()->width() - 40,
                                 roll.laneHeader(0)->y() + PianoRoll::kTopHeight + 20);
            const QColor header =
                image.pixelColor(60, roll.laneHeader(0)->y() + PianoRoll::kTopHeight + 36);
            const QColor top =
                image.pixelColor(PianoRoll::kHeaderWidth / 2, PianoRoll::kMarkerHeight - 2);
            if (dark) {
                QVERIFY2(background.lightness() < 60, qPrintable(background.name()));
                QVERIFY2(header.lightness() < 100, qPrintable(header.name()));
                QVERIFY2(top.lightness() < 100, qPrintable(top.name()));
            } else {
                QVERIFY2(background.lightness() > 200, qPrintable(background.name()));
                QVERIFY2(top.lightness() > 150, qPrintable(top.name()));
            }
            int checked = 0;
            for (int lane = 1; lane < roll.laneCount(); ++lane)
                for (const SongNote& note : roll.laneNotes(lane)) {
                    // The contrast is required of notes with a velocity of 64 or more; softer ones
                    // are not checked.
                    if (note.Velocity < 64)
                        continue;
                    // A pixel the note's bar covers (whole pixels, a row's last one left out).
                    const QRectF rect = roll.noteRect(lane, note);
                    // The height of the bar in whole pixels. A key height of 8 gives 7 rows and a
                    // point 3 below the top; a key height of 3 gives 3 rows and a point 1 below.
                    const int rows = roll.keyHeight() > 3 ? roll.keyHeight() - 1 : roll.keyHeight();
                    const QColor c =
                        image.pixelColor(static_cast<int>(rect.left()),
                                         static_cast<int>(rect.top()) + (rows - 1) / 2);
                    QVERIFY2(std::abs(c.lightness() - background.lightness()) > 50,
                             qPrintable(c.name() + " on " + background.name()));
                    // Leaves the lane each time the running count reaches a multiple of 20. A lane
                    // therefore adds at most 20 notes, and more than 50 in all means that several
                    // lanes were looked at.
                    if (++checked % 20 == 0)
                        break;
                }
            QVERIFY(checked > 50);
        }
    }

    // What the desktop knows the program by: its menu entry's name, its version, its icon.
    void theDesktopKnowsTheProgram()
    {
        ViewWindow::setUpApplication();
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.torvin.TorvinView"));
        // The desktop entry's file name, without its suffix, has to equal the name above, because
        // desktops use that to match a window to its entry.
        QVERIFY(QFile::exists(
            QStringLiteral(TORVIN_DEMO_DIR "/../data/org.torvin.TorvinView.desktop")));
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(TORVIN_VERSION));
#ifdef TORVIN_VIEW_ICON_BUILT_IN
        QVERIFY(!window_->windowIcon().isNull());
        QVERIFY(!window_->windowIcon().pixmap(32).isNull());
        QVERIFY(!QApplication::windowIcon().isNull());
#else
        // The name and version above have been checked by now; what is skipped is the icon.
        QSKIP("built without rsvg-convert: no icon of its own");
#endif
    }

    // Help: the manual, About with the version.
    void helpHoldsTheManualAboutAndTheVersion()
    {
        QMenu* help = nullptr;
        for (QAction* menu : window_->menuBar()->actions())
            if (menu->text() == QStringLiteral("&Help"))
                help = menu->menu();
        QVERIFY(help != nullptr);
        QAction* manual = nullptr;
        QAction* about = nullptr;
        for (QAction* action : help->actions()) {
            if (action->text().contains(QStringLiteral("Manual")))
                manual = action;
            if (action->text() == QStringLiteral("&About torvin-view"))
                about = action;
        }
        QVERIFY(manual != nullptr && about != nullptr);
        // Compared with the platform's standard key for help, not with a fixed one.
        QCOMPARE(manual->shortcut(), QKeySequence(QKeySequence::HelpContents));
        about->trigger();
        auto* box = window_->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
        QVERIFY(box != nullptr);
        QTRY_VERIFY(box->isVisible());
        QVERIFY2(box->text().contains(QStringLiteral("torvin-view " TORVIN_VERSION)),
                 qPrintable(box->text()));
        // Triggered while the About box is still open. Both actions have to return with their
        // window showing, since one that waited for it to be closed would hold up the test here.
        manual->trigger();
        auto* dialog = window_->findChild<QDialog*>(QStringLiteral("manualDialog"));
        QVERIFY(dialog != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        const QString text =
            dialog->findChild<QTextBrowser*>(QStringLiteral("manualText"))->toPlainText();
        QVERIFY(text.contains(QStringLiteral(TORVIN_VERSION)));
        for (const char* words : {"Ctrl+wheel", "Shift+wheel", "Home", "Save Converted Files",
                                  "loop the selection", "Tab"})
            QVERIFY2(text.contains(QString::fromLatin1(words)), words);
        // The manual's window has to fit the height of the screen it is on, frame included.
        QVERIFY(dialog->frameGeometry().height() <=
                window_->screen()->availableGeometry().height());
        // Closed here because cleanup looks for message boxes only; the About box is one and is
        // left to it.
        dialog->close();
    }

    // Close Window (Ctrl+W) closes its own; Quit (Ctrl+Q) closes every window.
    void quitClosesEveryWindowAndCloseWindowOne()
    {
        // Together with window_ this makes three windows: one to close alone, one to quit from,
        // and one that is not touched directly.
        ViewWindow second;
        ViewWindow third;
        second.show();
        third.show();
        QVERIFY(QTest::qWaitForWindowExposed(&third));
        // Looked up in the second window, so that triggering it can only be that window's own
        // action.
        QAction* close = actionWithShortcut(second, QKeySequence(Qt::CTRL | Qt::Key_W));
        QVERIFY(close != nullptr);
        close->trigger();
        QVERIFY(!second.isVisible());
        QVERIFY(third.isVisible() && window_->isVisible());
        QAction* quit = actionWithShortcut(third, QKeySequence(Qt::CTRL | Qt::Key_Q));
        QVERIFY(quit != nullptr);
        const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
        // Closing the last window would otherwise make Qt ask the test's own application to quit,
        // which could cut short the event loops of later waits. The former value is put back right
        // after.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        quit->trigger();
        QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
        QVERIFY(!third.isVisible());
        QVERIFY(!window_->isVisible());
    }
};

// Makes a QApplication and runs the slots of ViewTest. The class is declared in a source file and
// uses Q_OBJECT, so moc's output has to be included after it, as is done next.
QTEST_MAIN(ViewTest)
#include "view_test.moc"
