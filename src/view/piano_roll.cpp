/*
 * Draws a song as stacked lanes, one per track, under a fixed strip of markers, bars and tempo,
 * and turns mouse, wheel and keyboard input into zoom, scrolling, a tick range selection and a
 * current note. setSong builds the lanes and their header widgets; layoutLanes stacks them, sets
 * the scroll ranges and places the headers. xOfTick and tickAtX tie ticks to pixels through
 * pixelsPerTick_ and the horizontal scroll value, and painting, hit tests and tool tips share
 * them. Lanes point into the song's tracks, so the song must stay alive and unmoved while it is
 * shown.
 */
#include "view/piano_roll.h"

#include "io/time_base.h"
#include "midi/chord.h"
#include "midi/instrument_name.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>
#include <QWheelEvent>

namespace torvin {

namespace {

// Pixels left free below each lane; laneAtY answers -1 there.
constexpr int kLaneGap = 4;
// Fewest key rows setSong aims to give a lane.
constexpr int kMinLaneKeys = 12;
constexpr int kMinLaneHeight = 40; // room for the header's two lines and switches
constexpr int kSwitchSize = 18;
// laneNotes returns this by reference for a lane out of range, so it must not be a local.
const std::vector<SongNote> kNoNotes;

// Channels are held from 0 and shown from 1, so 9 reads "ch 10"; a negative channel means there is
// none.
QString channelText(int channel)
{
    return channel < 0 ? QStringLiteral("no channel") : QStringLiteral("ch %1").arg(channel + 1);
}

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The remainder counts semitones up from C, so key 61 (1, C sharp) is black and key 60 (0, C) is
// white. Keys must not be negative.
bool isBlackKey(int key)
{
    switch (key % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
        return true;
    default:
        return false;
    }
}

// The size is passed along because a string_view need not end in a null character.
QString keyText(int key)
{
    const std::string_view name = KeyName(static_cast<std::uint8_t>(key));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// Latin-1 gives each byte one character, so text from a song converts whatever bytes it holds.
QString latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// Counts in units of the last digit shown and rounds down, so a clock never shows a time not yet
// reached: 59.999 s with two decimals is 5999 units and reads 0:59.99, not 0:60.00. Negative times
// read as zero.
QString clockText(double seconds, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    const auto units = static_cast<std::int64_t>(std::floor(std::max(0.0, seconds) * scale));
    const auto whole = static_cast<std::int64_t>(static_cast<double>(units) / scale);
    QString text = QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
    // The fraction is what the whole seconds leave, padded with zeros: 65.0625 s gives 6506 units,
    // 65 whole seconds and 6 left over, so "1:05.06".
    if (decimals > 0)
        text += QStringLiteral(".%1").arg(
            units - static_cast<std::int64_t>(static_cast<double>(whole) * scale), decimals, 10,
            QLatin1Char('0'));
    return text;
}

// A switch of a lane header. Space and Enter work the focused switch rather than the window's
// Play shortcut.
class LaneSwitch : public QToolButton
{
public:
    using QToolButton::QToolButton;

protected:
    // Qt offers a key to the focused widget as a ShortcutOverride before it looks for shortcuts.
    // Accepting it there makes the key arrive as an ordinary key press instead.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::NoModifier &&
                (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return ||
                 key->key() == Qt::Key_Enter)) {
                event->accept();
                return true;
            }
        }
        return QToolButton::event(event);
    }
    // The base class already works the button on Space; Return and Enter are added here.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QToolButton::keyPressEvent(event);
    }
};

// The header of one lane: its colour, title and details, and the mute and solo switches. It
// takes the keyboard focus: Up and Down go to the next lane's header, Right or Enter to its
// notes, M and S switch it.
class LaneHeader : public QWidget
{
public:
    // The lane must already be in the roll's list, as its title and details are read from there.
    LaneHeader(PianoRoll& roll, int lane, QWidget* parent)
        : QWidget(parent), roll_(roll), lane_(lane), mute_(new LaneSwitch(this)),
          solo_(new LaneSwitch(this))
    {
        setFocusPolicy(Qt::StrongFocus);
        const QString title = roll.laneTitle(lane);
        setAccessibleName(title);
        setToolTip(title + QLatin1Char('\n') + roll.laneDetails(lane));
        setupSwitch(*mute_, QStringLiteral("M"), PianoRoll::tr("Mute %1").arg(title),
                    PianoRoll::tr("Mute %1 (M)").arg(title));
        setupSwitch(*solo_, QStringLiteral("S"), PianoRoll::tr("Solo %1").arg(title),
                    PianoRoll::tr("Solo %1: only soloed tracks are heard (S)").arg(title));
        // The roll holds the state and the switch mirrors it: a toggle goes to setMuted, which
        // stores the flag and calls refresh on this header.
        QObject::connect(mute_, &QAbstractButton::toggled, this,
                         [this](bool on) { roll_.setMuted(lane_, on); });
        QObject::connect(solo_, &QAbstractButton::toggled, this,
                         [this](bool on) { roll_.setSoloed(lane_, on); });
        // No signal may get out here: setMuted and setSoloed go through the lane's Header, which
        // setSong assigns only once this constructor has returned.
        refresh();
    }

    QAbstractButton* mute() const { return mute_; }
    QAbstractButton* solo() const { return solo_; }

    // Follows the lane's switches, as set from anywhere.
    void refresh()
    {
        // Without the blockers a changed check mark would emit toggled and call back into the
        // setter that asked for this refresh.
        const QSignalBlocker muteBlock(mute_);
        const QSignalBlocker soloBlock(solo_);
        mute_->setChecked(roll_.muted(lane_));
        solo_->setChecked(roll_.soloed(lane_));
        // tint reads the check mark, so it comes after setChecked.
        tint(*mute_, QColor(230, 70, 50));
        tint(*solo_, QColor(240, 190, 30));
        QString description = roll_.laneDetails(lane_);
        if (roll_.muted(lane_))
            description += PianoRoll::tr(", muted");
        if (roll_.soloed(lane_))
            description += PianoRoll::tr(", soloed");
        setAccessibleDescription(description);
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Both switches keep to the right edge, three pixels apart: in a header 200 wide, mute
        // covers x 156 to 173 and solo 177 to 194.
        mute_->setGeometry(width() - 2 * kSwitchSize - 8, 3, kSwitchSize, kSwitchSize);
        solo_->setGeometry(width() - kSwitchSize - 5, 3, kSwitchSize, kSwitchSize);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPalette& pal = palette();
        p.fillRect(rect(), pal.color(QPalette::Button));
        // The strip has the track's colour at full velocity, the strongest shade its notes can
        // take.
        p.fillRect(QRect(0, 0, 5, height()), roll_.trackColor(lane_, 127));
        const QFontMetrics metrics(font());
        // The title starts at 10 and ends four pixels short of the mute switch. The details stand
        // on the line below and may use nearly the whole width.
        const int textWidth = width() - 2 * kSwitchSize - 22;
        p.setPen(pal.color(QPalette::ButtonText));
        p.drawText(QPoint(10, 3 + metrics.ascent()),
                   metrics.elidedText(roll_.laneTitle(lane_), Qt::ElideRight, textWidth));
        p.setPen(mix(pal.color(QPalette::Button), pal.color(QPalette::ButtonText), 0.7));
        p.drawText(QPoint(10, 3 + metrics.height() + metrics.ascent()),
                   metrics.elidedText(roll_.laneDetails(lane_), Qt::ElideRight, width() - 14));
        if (hasFocus()) {
            // A pen two pixels wide lies half on each side of its path, so the frame is drawn one
            // pixel inside the edge to be seen whole.
            p.setPen(QPen(pal.color(QPalette::Highlight), 2));
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

    // A key with any modifier goes to the base class, so that Ctrl+S, say, is not taken for solo.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->modifiers() != Qt::NoModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        switch (event->key()) {
        case Qt::Key_Up:
            // No check for the first or last lane is needed: focusLaneHeader ignores an index
            // outside the list.
            roll_.focusLaneHeader(lane_ - 1);
            return;
        case Qt::Key_Down:
            roll_.focusLaneHeader(lane_ + 1);
            return;
        case Qt::Key_Right:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            enterNotes();
            return;
        case Qt::Key_M:
            // Toggling the button rather than calling the roll keeps one path for clicks and keys,
            // through the toggled signal.
            mute_->toggle();
            return;
        case Qt::Key_S:
            solo_->toggle();
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

    // Tab can reach the header of a lane that is scrolled out of sight, so taking the focus brings
    // the lane into view.
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        roll_.ensureLaneVisible(lane_);
        update();
    }

    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

    // Focus can go straight to a switch, and then the header gets no focusInEvent of its own.
    // setupSwitch installs this filter on both switches to scroll for them too; the events still
    // go on to the switch.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            roll_.ensureLaneVisible(lane_);
        return QWidget::eventFilter(watched, event);
    }

    // The switches' colours are blended from the palette in force, so they must be worked out
    // again when it changes.
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange) {
            tint(*mute_, QColor(230, 70, 50));
            tint(*solo_, QColor(240, 190, 30));
        }
    }

private:
    // A switch that is on shows its colour: red for mute, amber for solo.
    void tint(QToolButton& button, const QColor& on) const
    {
        // Starting from the header's own palette each time lets a switch that is turned off lose
        // its colour.
        QPalette pal = palette();
        if (button.isChecked()) {
            pal.setColor(QPalette::Button, mix(pal.color(QPalette::Button), on, 0.75));
            pal.setColor(QPalette::ButtonText, Qt::black);
        }
        button.setPalette(pal);
    }

    void setupSwitch(QToolButton& button, const QString& text, const QString& name,
                     const QString& tip)
    {
        button.setText(text);
        button.setCheckable(true);
        button.setFocusPolicy(Qt::StrongFocus);
        button.setAccessibleName(name);
        button.setToolTip(tip);
        button.installEventFilter(this);
    }

    // The keyboard goes on to the lane's notes: the first one in view becomes current.
    void enterNotes()
    {
        const auto& notes = roll_.laneNotes(lane_);
        // A lane without notes has nothing to make current, so the focus stays on the header.
        if (notes.empty())
            return;
        const std::int64_t from = roll_.tickAtX(PianoRoll::kHeaderWidth);
        // Needs the notes in order of Start. If all of them start before the view, the search ends
        // past the last one and the minimum below falls back to that last note.
        const auto note =
            std::lower_bound(notes.begin(), notes.end(), from,
                             [](const SongNote& n, std::int64_t t) { return n.Start < t; });
        roll_.setFocus(Qt::OtherFocusReason);
        roll_.setCurrentNote(
            lane_, static_cast<int>(std::min(note - notes.begin(),
                                             static_cast<std::ptrdiff_t>(notes.size()) - 1)));
    }

    // Not owned. The header hangs below the roll's viewport in Qt's widget tree and is deleted by
    // setSong or along with that tree.
    PianoRoll& roll_;
    int lane_;
    // Both switches are children of this widget, which deletes them.
    QToolButton* mute_;
    QToolButton* solo_;
};

// The colours of one paint, worked out from the palette at each use and not stored, so after a
// theme change a repaint is enough.
struct PianoRoll::Colours
{
    bool Dark = false;
    QColor Background, LaneAlternate, Text, BlackRow, BarLine, BeatLine;
    QColor TopBackground, TopText, TopLine, TopCorner, RulerTick, BeatTick;
    QColor MarkerFlag, Tempo, PlayHead, Selection, Highlight, Muted;
    QColor AxisWhite, AxisBlack;
};

PianoRoll::Colours PianoRoll::colours() const
{
    const QPalette& pal = palette();
    Colours c;
    c.Background = pal.color(QPalette::Base);
    c.Text = pal.color(QPalette::Text);
    // Dark is judged by the background really in use, and chooses the brighter tempo, play head
    // and track colours.
    c.Dark = c.Background.lightnessF() < 0.5;
    c.LaneAlternate = mix(c.Background, c.Text, 0.035);
    c.BlackRow = c.Text;
    // Translucent, so the row darkens or lightens whichever of the two lane backgrounds lies under
    // it.
    c.BlackRow.setAlphaF(0.045f);
    c.BarLine = mix(c.Background, c.Text, 0.2);
    c.BeatLine = mix(c.Background, c.Text, 0.08);
    c.TopBackground = pal.color(QPalette::Window);
    c.TopText = pal.color(QPalette::WindowText);
    c.TopLine = mix(c.TopBackground, c.TopText, 0.3);
    c.TopCorner = mix(c.TopBackground, c.TopText, 0.06);
    c.RulerTick = mix(c.TopBackground, c.TopText, 0.65);
    c.BeatTick = mix(c.TopBackground, c.TopText, 0.35);
    c.MarkerFlag = pal.color(QPalette::Highlight);
    c.Tempo = c.Dark ? QColor(255, 170, 60) : QColor(200, 110, 20);
    c.PlayHead = c.Dark ? QColor(255, 90, 90) : QColor(220, 30, 30);
    c.Highlight = pal.color(QPalette::Highlight);
    c.Selection = c.Highlight;
    c.Selection.setAlphaF(0.18f);
    c.Muted = mix(c.Background, c.Text, 0.3);
    c.AxisWhite = mix(c.Background, c.Text, 0.02);
    c.AxisBlack = mix(c.Background, c.Text, 0.22);
    return c;
}

PianoRoll::PianoRoll(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Piano roll"));
    // Qt then leaves out erasing the viewport before a paint. paintEvent must therefore go on
    // filling all of it, or old pixels would show.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Being always there, this bar never changes the viewport's height when the zoom changes.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The headers live in a column of their own that begins below the top strip. It clips them, so
    // a header scrolled upwards is cut off there and does not cover the strip.
    headerColumn_ = new QWidget(viewport());
    headerColumn_->setObjectName(QStringLiteral("laneHeaders"));
    headerColumn_->setAutoFillBackground(true);
    headerColumn_->setBackgroundRole(QPalette::Window);
}

PianoRoll::~PianoRoll() = default;

// Null shows the empty view. The song is not copied: lanes keep pointers to its tracks, so the
// caller keeps it alive, with its Tracks in place, until another call replaces it. Zoom and key
// height carry over.
void PianoRoll::setSong(const MidiSong* song)
{
    // The lanes hold the only list of headers, so the widgets go before the list is cleared.
    for (Lane& lane : lanes_)
        delete lane.Header;
    song_ = song;
    lanes_.clear();
    bars_.clear();
    // A negative tick means no play head is drawn.
    playTick_ = -1;
    // Equal ends mean no selection. They are set directly here, so selectionChanged is not
    // emitted.
    selectionStart_ = selectionEnd_ = 0;
    currentLane_ = currentNote_ = -1;
    setAccessibleDescription({});
    if (song_ != nullptr) {
        bars_ = song_->Bars();
        for (const SongTrack& track : song_->Tracks) {
            Lane lane;
            lane.Track = &track;
            if (!track.Notes.empty()) {
                const auto [low, high] = std::minmax_element(
                    track.Notes.begin(), track.Notes.end(),
                    [](const SongNote& a, const SongNote& b) { return a.Key < b.Key; });
                lane.LowKey = low->Key;
                lane.HighKey = high->Key;
                // Tells paintLanes how far before the view a note may start and still reach into
                // it.
                for (const SongNote& n : track.Notes)
                    lane.LongestNote = std::max(lane.LongestNote, n.Duration);
            }
            // Narrow ranges are widened around their middle so a lane never gets too thin.
            if (lane.HighKey - lane.LowKey + 1 < kMinLaneKeys) {
                // Keys 60 to 62 have their middle at 61 and become 55 to 66, twelve rows. At the
                // top of the range fewer may remain: key 127 alone gives 121 to 127, seven rows.
                // The track's own keys stay inside either way.
                const int middle = (lane.LowKey + lane.HighKey) / 2;
                lane.LowKey = std::max(0, middle - kMinLaneKeys / 2);
                lane.HighKey = std::min(127, lane.LowKey + kMinLaneKeys - 1);
            }
            lanes_.push_back(lane);
        }
        // The headers follow the roll in the focus chain, each with its switches.
        QWidget* previous = this;
        // A second pass, once lanes_ is complete, because each header reads its lane by index as
        // it is built.
        for (int i = 0; i < laneCount(); ++i) {
            auto* header = new LaneHeader(*this, i, headerColumn_);
            lanes_[static_cast<std::size_t>(i)].Header = header;
            // A child added to a parent that is already visible stays hidden until it is shown.
            header->show();
            QWidget::setTabOrder(previous, header);
            QWidget::setTabOrder(header, header->mute());
            QWidget::setTabOrder(header->mute(), header->solo());
            previous = header->solo();
        }
    }
    // Comes after the headers are made, since placing them goes through every lane's Header. It
    // also runs without a song, to empty the scroll ranges.
    layoutLanes();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

// The lane must exist; the index is not checked. Track 3 named Bass reads "3 Bass", without a name
// "Track 3".
QString PianoRoll::laneTitle(int lane) const
{
    const SongTrack& track = *lanes_[static_cast<std::size_t>(lane)].Track;
    return track.Name.empty() ? QStringLiteral("Track %1").arg(track.Number)
                              : QStringLiteral("%1 %2").arg(track.Number).arg(latin1(track.Name));
}

QString PianoRoll::laneDetails(int lane) const
{
    const SongTrack& track = *lanes_[static_cast<std::size_t>(lane)].Track;
    QString text = channelText(track.Channel);
    // Channel 9 counted from 0 is the drum channel of General MIDI, where a program does not name
    // a melodic instrument. Elsewhere a negative program adds nothing to the text.
    if (track.Channel == 9)
        text += QStringLiteral(", drums");
    else if (track.Program >= 0)
        text += QStringLiteral(", ") + latin1(std::string(InstrumentName(track.Program)));
    return text;
}

// Takes any index, also the -1 of no current lane, and answers with an empty list, so callers can
// test for notes without checking the lane first. The reference is good as long as the song is.
const std::vector<SongNote>& PianoRoll::laneNotes(int lane) const
{
    if (lane < 0 || lane >= laneCount())
        return kNoNotes;
    return lanes_[static_cast<std::size_t>(lane)].Track->Notes;
}

QStringList PianoRoll::markerTexts() const
{
    QStringList texts;
    if (song_ != nullptr)
        for (const SongMarker& m : song_->Markers)
            texts.append(latin1(m.Text));
    return texts;
}

// The end of the last bar, so that bar is shown whole even if its notes stop earlier. Without bars
// the length is at least one tick; without a song it is 0, which minPixelsPerTick handles.
std::int64_t PianoRoll::songEnd() const
{
    if (song_ == nullptr)
        return 0;
    return bars_.empty() ? std::max<std::int64_t>(1, song_->EndTime)
                         : bars_.back().Start + bars_.back().Length;
}

QWidget* PianoRoll::laneHeader(int lane) const
{
    return lanes_[static_cast<std::size_t>(lane)].Header;
}

QAbstractButton* PianoRoll::muteSwitch(int lane) const
{
    return lanes_[static_cast<std::size_t>(lane)].Header->mute();
}

QAbstractButton* PianoRoll::soloSwitch(int lane) const
{
    return lanes_[static_cast<std::size_t>(lane)].Header->solo();
}

// The switch, the M key and other callers all come through here. The flag is stored before
// refresh, which reads it back. The signal goes out even if the value was already the same.
void PianoRoll::setMuted(int lane, bool on)
{
    Lane& l = lanes_[static_cast<std::size_t>(lane)];
    l.Muted = on;
    l.Header->refresh();
    viewport()->update();
    emit switchesChanged();
}

// Works as setMuted does. One solo can silence all other lanes, so the whole viewport is
// repainted.
void PianoRoll::setSoloed(int lane, bool on)
{
    Lane& l = lanes_[static_cast<std::size_t>(lane)];
    l.Soloed = on;
    l.Header->refresh();
    viewport()->update();
    emit switchesChanged();
}

// One flag for each lane, in lane order.
std::vector<bool> PianoRoll::mutedLanes() const
{
    std::vector<bool> flags;
    for (const Lane& lane : lanes_)
        flags.push_back(lane.Muted);
    return flags;
}

std::vector<bool> PianoRoll::soloedLanes() const
{
    std::vector<bool> flags;
    for (const Lane& lane : lanes_)
        flags.push_back(lane.Soloed);
    return flags;
}

// Solo wins over mute. With any lane soloed, just the soloed ones sound, even those also muted;
// with none, all but the muted ones. If A is muted and soloed and B has neither, A is heard and B
// is not.
bool PianoRoll::laneAudible(const Lane& lane) const
{
    const bool anySolo =
        std::any_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.Soloed; });
    return (!anySolo || lane.Soloed) && (!lane.Muted || lane.Soloed);
}

// The zoom at which the whole song just fits, and the lower limit for zooming: 1000 pixels for
// 50000 ticks give 0.02. The one pixel taken off the width leaves room for the one
// updateScrollBars adds, so the fitted song does not scroll.
double PianoRoll::minPixelsPerTick() const
{
    const double width = std::max(1, viewport()->width() - kHeaderWidth - 1);
    const std::int64_t end = songEnd();
    // Without a song the value must still be above zero, because tickAtX divides by the zoom.
    if (end <= 0)
        return 1e-4;
    // The cap keeps the lower limit from passing the upper one, which std::clamp requires of the
    // callers.
    return std::min(kMaxPixelsPerTick, width / static_cast<double>(end));
}

// Zooming without a pointer position keeps the middle of the note area in place.
void PianoRoll::setPixelsPerTick(double value)
{
    setPixelsPerTickAt(value, kHeaderWidth + (viewport()->width() - kHeaderWidth) / 2.0);
}

void PianoRoll::setPixelsPerTickAt(double value, double x)
{
    // The tick (fractional) under x stays under x.
    const double offset = std::max(0.0, x - kHeaderWidth);
    // Must be read before the zoom changes. Scrolled by 300 and 100 pixels right of the header,
    // zoom 0.1 gives tick 4000; at zoom 0.2 the new scroll value is 4000 * 0.2 - 100 = 700, and
    // tick 4000 stays where it was.
    const double tickAtAnchor = (horizontalScrollBar()->value() + offset) / pixelsPerTick_;
    pixelsPerTick_ = std::clamp(value, minPixelsPerTick(), kMaxPixelsPerTick);
    // A zoom chosen by hand ends the fitted state, so that resizing does not undo it.
    fitted_ = false;
    // The range has to grow first; setValue would otherwise be cut to the old maximum.
    updateScrollBars();
    horizontalScrollBar()->setValue(
        static_cast<int>(std::lround(tickAtAnchor * pixelsPerTick_ - offset)));
    viewport()->update();
}

void PianoRoll::setKeyHeight(int value)
{
    // The same bounds, 1 and 24, as the search in fitToWindow.
    keyHeight_ = std::clamp(value, 1, 24);
    fitted_ = false;
    layoutLanes();
    viewport()->update();
}

void PianoRoll::zoomHorizontally(double factor)
{
    setPixelsPerTick(pixelsPerTick_ * factor);
}

void PianoRoll::zoomHorizontallyAt(double factor, double x)
{
    setPixelsPerTickAt(pixelsPerTick_ * factor, x);
}

void PianoRoll::zoomVertically(int steps)
{
    setKeyHeight(keyHeight_ + steps);
}

void PianoRoll::fitToWindow()
{
    if (song_ == nullptr || fitting_)
        return;
    // Laying out can show or hide the vertical scroll bar, which resizes the viewport and may lead
    // back here through resizeEvent. The flag stops that second round.
    fitting_ = true;
    pixelsPerTick_ = minPixelsPerTick();
    // The tallest keys with which every lane (at least its header's height) fits.
    const int free = viewport()->height() - kTopHeight;
    // Tried from the tallest down. Two lanes of 12 keys in 300 free pixels need 2 * (12 * 13 + 4)
    // = 320 at height 13 and 296 at 12, so 12 is taken. Height 1 is kept even if it does not fit,
    // and the lanes then scroll.
    int height = 24;
    for (; height > 1; --height) {
        int total = 0;
        for (const Lane& lane : lanes_)
            total += std::max((lane.HighKey - lane.LowKey + 1) * height, kMinLaneHeight) + kLaneGap;
        if (total <= free)
            break;
    }
    keyHeight_ = height;
    layoutLanes();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    // Set at the end, because a resize during the layout clears it.
    fitted_ = true;
    fitting_ = false;
    viewport()->update();
}

void PianoRoll::scrollToStart()
{
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

void PianoRoll::scrollToEnd()
{
    horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
}

// A negative tick takes the play head away. With keepInView false the head moves but the view
// stays put.
void PianoRoll::setPlayTick(std::int64_t tick, bool keepInView)
{
    playTick_ = tick;
    if (tick >= 0 && keepInView) {
        // When the head leaves the view, the view turns a page: the head near its left edge.
        const double x = xOfTick(tick);
        // At zoom 0.1, tick 10000 scrolls to 960, which puts the head 40 pixels right of the
        // header. The scroll bar cuts the value to its range at either end of the song.
        if (x < kHeaderWidth || x > viewport()->width() - 20)
            horizontalScrollBar()->setValue(
                static_cast<int>(static_cast<double>(tick) * pixelsPerTick_ - 40));
    }
    viewport()->update();
}

// The ends may come in either order and lie outside the song.
void PianoRoll::setSelection(std::int64_t from, std::int64_t to)
{
    if (from > to)
        std::swap(from, to);
    from = std::clamp<std::int64_t>(from, 0, songEnd());
    to = std::clamp<std::int64_t>(to, 0, songEnd());
    // An empty range is kept as 0 and 0 wherever it lay, so there is one form of "no selection"
    // for the comparison below.
    if (from == to)
        from = to = 0;
    // A drag calls this on every mouse move; the signal goes out only when the range really
    // changes.
    if (from == selectionStart_ && to == selectionEnd_)
        return;
    selectionStart_ = from;
    selectionEnd_ = to;
    viewport()->update();
    emit selectionChanged();
}

// The nearest beat of the bar that holds the tick, or the nearer end of that bar when beats are
// too close together on screen.
std::int64_t PianoRoll::snapToBeat(std::int64_t tick) const
{
    if (song_ == nullptr || bars_.empty())
        return tick;
    // Finds the first bar that starts after the tick; the one before it holds the tick. The same
    // search, with its step back, serves wherever bars, markers or tempos are looked up by time.
    auto bar = std::upper_bound(bars_.begin(), bars_.end(), tick,
                                [](std::int64_t t, const Bar& b) { return t < b.Start; });
    if (bar != bars_.begin())
        --bar;
    // Division counts ticks in a quarter note, so four of them make a whole note: 480 gives beats
    // of 480 over a denominator of 4 and 240 over 8.
    const std::int64_t beat =
        std::int64_t{song_->Division} * 4 / std::max<int>(1, bar->Denominator);
    const std::int64_t end = bar->Start + bar->Length;
    // paintTop draws beat ticks from the same six pixels up; change both together, so that a drag
    // snaps to lines one can see.
    if (beat <= 0 || static_cast<double>(beat) * pixelsPerTick_ < 6)
        return tick - bar->Start < end - tick ? bar->Start : end;
    // Half a beat is added before the division to round to the nearest: with beats of 480, 700
    // ticks into the bar give (700 + 240) / 480 = 1, the beat at 480, and 730 give the one at 960.
    const std::int64_t beats = (tick - bar->Start + beat / 2) / beat;
    // In a bar that is not a whole number of beats long, rounding up could pass the bar's end.
    return std::min(end, bar->Start + beats * beat);
}

// Both indexes are valid or both are -1. Enter and moveCursor rely on this when they index the
// notes without a check. Clearing is announced to screen readers, but currentNoteChanged is not
// emitted for it.
void PianoRoll::setCurrentNote(int lane, int noteIndex)
{
    const auto& notes = laneNotes(lane);
    if (noteIndex < 0 || noteIndex >= static_cast<int>(notes.size())) {
        lane = noteIndex = -1;
    }
    currentLane_ = lane;
    currentNote_ = noteIndex;
    viewport()->update();
    announceCurrentNote();
    if (lane >= 0)
        emit currentNoteChanged(lane, noteIndex);
}

// Bars and beats count from 1, ticks within the beat from 0. With 480 ticks to the quarter in 4/4,
// tick 2500 is 580 ticks into bar 2, which reads 2:2:100.
QString PianoRoll::barBeatTick(std::int64_t tick) const
{
    const int division = song_ != nullptr ? song_->Division : kTicksPerQuarter;
    // Without bars, 4/4 from tick 0 is assumed.
    Bar bar{0, std::int64_t{division} * 4, 4, 4};
    std::int64_t number = 1;
    if (!bars_.empty()) {
        auto it = std::upper_bound(bars_.begin(), bars_.end(), tick,
                                   [](std::int64_t t, const Bar& b) { return t < b.Start; });
        if (it != bars_.begin())
            --it;
        bar = *it;
        number = (it - bars_.begin()) + 1;
    }
    // Past the last bar, bars of its length go on.
    if (bar.Length > 0 && tick >= bar.Start + bar.Length) {
        // If bar 2 starts at 1920, is 1920 long and is the last, tick 6000 lies two further bars
        // on: bar 4, starting at 5760, so 4:1:240.
        const std::int64_t more = (tick - bar.Start) / bar.Length;
        number += more;
        bar.Start += more * bar.Length;
    }
    // At least 1, since it divides below and a small division could round down to 0.
    const std::int64_t beat =
        std::max<std::int64_t>(1, std::int64_t{division} * 4 / bar.Denominator);
    const std::int64_t within = std::max<std::int64_t>(0, tick - bar.Start);
    return QStringLiteral("%1:%2:%3")
        .arg(number)
        .arg(within / beat + 1)
        .arg(within % beat, 3, 10, QLatin1Char('0'));
}

// An index out of range, such as the -1 of no note, gives an empty text.
QString PianoRoll::noteText(int lane, int noteIndex) const
{
    const auto& notes = laneNotes(lane);
    if (noteIndex < 0 || noteIndex >= static_cast<int>(notes.size()) || song_ == nullptr)
        return {};
    const SongNote& note = notes[static_cast<std::size_t>(noteIndex)];
    return tr("%1, velocity %2, %3 at %4, %5 ticks")
        .arg(keyText(note.Key))
        .arg(note.Velocity)
        .arg(barBeatTick(note.Start), clockText(song_->SecondsAt(note.Start), 2))
        .arg(note.Duration);
}

// In viewport pixels. The result may lie left of the header's edge for ticks scrolled past;
// callers clip or test for that.
double PianoRoll::xOfTick(std::int64_t tick) const
{
    return kHeaderWidth + static_cast<double>(tick) * pixelsPerTick_ -
           horizontalScrollBar()->value();
}

// The reverse of xOfTick, rounded down to the tick that x falls in. Left of the song's start it
// answers 0.
std::int64_t PianoRoll::tickAtX(double x) const
{
    return std::max<std::int64_t>(
        0, static_cast<std::int64_t>(
               std::floor((x - kHeaderWidth + horizontalScrollBar()->value()) / pixelsPerTick_)));
}

// When the minimum applies, the rows fill only the upper part: 12 keys of 2 pixels take 24 of 40,
// and keyAtY answers -1 in the rest.
int PianoRoll::laneHeight(const Lane& lane) const
{
    return std::max((lane.HighKey - lane.LowKey + 1) * keyHeight_, kMinLaneHeight);
}

// Lane::Top counts from the top of the scrolled content; this turns it into a viewport position.
int PianoRoll::laneTop(int lane) const
{
    return kTopHeight + lanes_[static_cast<std::size_t>(lane)].Top - verticalScrollBar()->value();
}

// Relies on the last lane's Top, so layoutLanes sets the tops before it asks for the scroll
// ranges.
int PianoRoll::contentHeight() const
{
    if (lanes_.empty())
        return 0;
    const Lane& last = lanes_.back();
    return last.Top + laneHeight(last) + kLaneGap;
}

void PianoRoll::layoutLanes()
{
    int top = 0;
    for (Lane& lane : lanes_) {
        lane.Top = top;
        top += laneHeight(lane) + kLaneGap;
    }
    // The order matters: a new range can move the scroll position, and placeHeaders reads that
    // position.
    updateScrollBars();
    placeHeaders();
}

// The column ends where the key axis begins, because the axis is painted by the roll itself.
void PianoRoll::placeHeaders()
{
    const int width = kHeaderWidth - kKeyAxisWidth;
    headerColumn_->setGeometry(0, kTopHeight, width,
                               std::max(0, viewport()->height() - kTopHeight));
    const int scrollY = verticalScrollBar()->value();
    // Positions are relative to the column, which already starts below the top strip, so
    // kTopHeight is not added as it is in laneTop.
    for (const Lane& lane : lanes_)
        lane.Header->setGeometry(0, lane.Top - scrollY, width, laneHeight(lane));
}

void PianoRoll::updateScrollBars()
{
    const double width = static_cast<double>(songEnd()) * pixelsPerTick_;
    // The limit keeps the conversion to int in range for very long songs at a high zoom.
    const int contentWidth = static_cast<int>(std::min(std::ceil(width) + 1, 2e9));
    const int visibleWidth = std::max(0, viewport()->width() - kHeaderWidth);
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - visibleWidth));
    horizontalScrollBar()->setPageStep(visibleWidth);
    horizontalScrollBar()->setSingleStep(std::max(1, visibleWidth / 20));
    const int visibleHeight = std::max(0, viewport()->height() - kTopHeight);
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - visibleHeight));
    verticalScrollBar()->setPageStep(visibleHeight);
    verticalScrollBar()->setSingleStep(std::max(1, keyHeight_ * 4));
}

// The highest key is the top row: with HighKey 66 and rows of 5 pixels, key 60 starts 30 pixels
// below the lane's top. A note is at least one pixel wide, so short ones can still be seen and
// hit.
QRectF PianoRoll::noteRect(int lane, const SongNote& note) const
{
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    const double x = xOfTick(note.Start);
    const double width = std::max(1.0, static_cast<double>(note.Duration) * pixelsPerTick_);
    const double y = laneTop(lane) + (l.HighKey - note.Key) * keyHeight_;
    return {x, y, width, static_cast<double>(std::max(1, keyHeight_))};
}

QColor PianoRoll::trackColor(int lane, int velocity) const
{
    // Hues spread round the circle; a soft note leans towards the background, a hard one is
    // the full colour.
    const Colours c = colours();
    // 67 shares no factor with 360, so hues repeat only after 360 lanes, and neighbours lie well
    // apart: 200, 267, 334, 41.
    const int hue = (lane * 67 + 200) % 360;
    const QColor full = c.Dark ? QColor::fromHsv(hue, 150, 255) : QColor::fromHsv(hue, 230, 190);
    // Velocity 0 still takes 0.3 of the full colour, 64 about 0.65 and 127 all of it, so the
    // softest notes stand out from the background.
    return mix(c.Background, full, 0.3 + 0.7 * std::clamp(velocity, 0, 127) / 127.0);
}

// Expects y below the top strip. In a scrolled view, a y inside the strip would match a lane
// hidden behind it, so callers deal with the strip first.
int PianoRoll::laneAtY(int y) const
{
    const int contentY = y - kTopHeight + verticalScrollBar()->value();
    for (int i = 0; i < laneCount(); ++i) {
        const Lane& l = lanes_[static_cast<std::size_t>(i)];
        if (contentY >= l.Top && contentY < l.Top + laneHeight(l))
            return i;
    }
    return -1;
}

int PianoRoll::keyAtY(int lane, int y) const
{
    if (lane < 0 || lane >= laneCount() || y < kTopHeight)
        return -1;
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    const int row = (y - laneTop(lane)) / std::max(1, keyHeight_);
    // Dividing rounds towards zero, so a y just above the lane would also give row 0; the first
    // test rules that out. The second covers the blank part below the lowest key.
    if (y < laneTop(lane) || row > l.HighKey - l.LowKey)
        return -1;
    return l.HighKey - row;
}

QList<PianoRoll::KeyLabel> PianoRoll::keyLabels(int lane) const
{
    QList<KeyLabel> labels;
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    QFont small = font();
    // A font set in pixels reports a point size of -1, so it is scaled by its pixel size.
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    else
        small.setPixelSize(std::max(8, small.pixelSize() * 4 / 5));
    const QFontMetrics metrics(small);
    const int top = laneTop(lane);
    const int bottom = top + laneHeight(l);
    const int x = kHeaderWidth - kKeyAxisWidth + 1;
    const int h = metrics.height();
    // Lower than any position, so the first label always has room.
    int lastBottom = std::numeric_limits<int>::min();
    // Centred on the key's row, then shifted where needed so the text does not leave the lane.
    const auto rectOf = [&](int key) {
        const int rowTop = top + (l.HighKey - key) * keyHeight_;
        const int centre = rowTop + keyHeight_ / 2;
        return QRect(x, std::clamp(centre - h / 2, top, bottom - h), kKeyAxisWidth - 4, h);
    };
    // Every C that has room; where none has, the lowest key.
    for (int key = l.HighKey; key >= l.LowKey; --key) {
        if (key % 12 != 0)
            continue;
        const QRect rect = rectOf(key);
        // Going down the keys, each label must start below the one before. With rows of 1 pixel
        // the Cs are 12 apart, so text 14 pixels high labels every second C.
        if (rect.top() < lastBottom)
            continue;
        labels.append({key, keyText(key), rect});
        lastBottom = rect.bottom() + 2;
    }
    if (labels.isEmpty())
        labels.append({l.LowKey, keyText(l.LowKey), rectOf(l.LowKey)});
    return labels;
}

// Works in two passes: the first gives each marker in view a row and cuts the text before it where
// they would collide, the second shortens texts to the width that was left.
QList<PianoRoll::MarkerLabel> PianoRoll::markerLabels() const
{
    QList<MarkerLabel> labels;
    if (song_ == nullptr || song_->Markers.empty())
        return labels;
    const auto& markers = song_->Markers;
    const QFontMetrics metrics(font());
    const std::int64_t fromTick = tickAtX(kHeaderWidth);
    const std::int64_t toTick = tickAtX(viewport()->width()) + 1;
    // From the last marker at or before the view's left edge: its text stays at the edge.
    auto first = std::upper_bound(markers.begin(), markers.end(), fromTick,
                                  [](std::int64_t t, const SongMarker& m) { return t < m.Time; });
    if (first != markers.begin())
        --first;
    constexpr double kGap = 6;
    // The last label in each row, as an index into labels because appending may move them, or -1;
    // beside it, the x from which the row is free.
    std::array<int, kMarkerRows> lastInRow{-1, -1};
    std::array<double, kMarkerRows> freeFrom{-1e9, -1e9};
    for (auto m = first; m != markers.end() && m->Time <= toTick; ++m) {
        // A marker left of the view has its text moved to the view's edge.
        const double x = std::max<double>(xOfTick(m->Time), kHeaderWidth) + 4;
        const QString text = latin1(m->Text);
        const double full = metrics.horizontalAdvance(text);
        // The first row free here, else the one whose text ends soonest (cut short).
        int row = 0;
        while (row < kMarkerRows && freeFrom[static_cast<std::size_t>(row)] > x)
            ++row;
        // Written for two rows, as are the starting values above; another kMarkerRows needs both
        // changed. If row 0 is taken up to 300 and row 1 up to 260, a marker at 250 goes to row 1.
        if (row == kMarkerRows)
            row = freeFrom[0] <= freeFrom[1] ? 0 : 1;
        const auto r = static_cast<std::size_t>(row);
        if (lastInRow[r] >= 0) {
            QRectF& previous = labels[lastInRow[r]].Rect;
            // The earlier text ends three pixels before the new marker's flag.
            previous.setRight(std::min(previous.right(), x - 4 - kGap / 2));
        }
        labels.append({static_cast<int>(m - markers.begin()), row,
                       QRectF(x, row * kMarkerRowHeight, full, kMarkerRowHeight), text, false});
        lastInRow[r] = static_cast<int>(labels.size()) - 1;
        freeFrom[r] = x + full + kGap;
    }
    // With less room than one letter and the ellipsis, no text is shown; the label itself remains
    // for its flag.
    const double tooNarrow = metrics.horizontalAdvance(QStringLiteral("M…"));
    for (MarkerLabel& label : labels) {
        const QString full = label.Text;
        // Half a pixel of tolerance, so rounding alone does not shorten a text that fits.
        if (label.Rect.width() + 0.5 >= metrics.horizontalAdvance(full))
            continue;
        label.Elided = true;
        label.Text =
            label.Rect.width() < tooNarrow
                ? QString()
                : metrics.elidedText(full, Qt::ElideRight, static_cast<int>(label.Rect.width()));
    }
    return labels;
}

int PianoRoll::noteAt(int lane, QPointF pos) const
{
    // Of overlapping notes the latest started. Bars thinner than a few pixels are hit within a
    // small margin.
    const auto& notes = laneNotes(lane);
    const double slack = 2.0;
    // Testing before the decrement ends the loop at index 0 without the unsigned index wrapping
    // round.
    for (std::size_t i = notes.size(); i-- > 0;) {
        const QRectF rect = noteRect(lane, notes[i]).adjusted(-slack, 0, slack, 0);
        if (rect.contains(pos))
            return static_cast<int>(i);
    }
    return -1;
}

// Goes down the view strip by strip, so each test needs just the lower edge of its own strip. An
// empty text means no tool tip.
QString PianoRoll::toolTipAt(QPoint pos) const
{
    if (song_ == nullptr)
        return {};
    const std::int64_t tick = tickAtX(pos.x());
    if (pos.y() < kMarkerHeight) {
        if (pos.x() < kHeaderWidth)
            return tr("Pattern-start markers: a double click selects the section");
        const auto& markers = song_->Markers;
        // A label under the pointer comes first, read from the song in full because the label may
        // be shortened. Elsewhere the last marker at or before the tick names the section.
        for (const MarkerLabel& label : markerLabels())
            if (label.Rect.contains(pos))
                return latin1(markers[static_cast<std::size_t>(label.Marker)].Text);
        auto m = std::upper_bound(markers.begin(), markers.end(), tick,
                                  [](std::int64_t t, const SongMarker& mk) { return t < mk.Time; });
        return m == markers.begin() ? QString() : latin1((m - 1)->Text);
    }
    if (pos.y() < kMarkerHeight + kRulerHeight) {
        if (pos.x() < kHeaderWidth)
            return tr("Bars: a click moves the play head, a drag selects");
        return tr("%1 at %2").arg(barBeatTick(tick), clockText(song_->SecondsAt(tick), 2));
    }
    if (pos.y() < kTopHeight) {
        if (pos.x() < kHeaderWidth)
            return tr("Tempo in beats per minute");
        auto t = std::upper_bound(song_->Tempos.begin(), song_->Tempos.end(), tick,
                                  [](std::int64_t v, const TempoChange& c) { return v < c.Time; });
        if (t == song_->Tempos.begin())
            return {};
        // A minute has 60e6 microseconds: 500000 to the quarter make 120.0.
        return tr("%1 beats per minute").arg(60e6 / (t - 1)->MicrosecondsPerQuarter, 0, 'f', 1);
    }
    const int lane = laneAtY(pos.y());
    if (lane < 0)
        return {};
    // Left of the edge lies the key axis here, so the tip names the key.
    if (pos.x() < kHeaderWidth) {
        const int key = keyAtY(lane, pos.y());
        return key < 0 ? QString() : keyText(key);
    }
    const int note = noteAt(lane, pos);
    return note < 0 ? QString() : laneTitle(lane) + QLatin1Char('\n') + noteText(lane, note);
}

// The viewport's events come through here, with positions already in the viewport coordinates that
// toolTipAt expects.
bool PianoRoll::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, viewport());
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// The order is the layering: lanes first, then the top strip, and the play head last, across both.
void PianoRoll::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const Colours c = colours();
    p.fillRect(viewport()->rect(), c.Background);
    paintedNotes_ = 0;
    if (song_ == nullptr) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.drawText(viewport()->rect(), Qt::AlignCenter,
                   tr("Open an exchange file or a MIDI file (File/Open, or drop it here)"));
        return;
    }
    const std::int64_t fromTick = tickAtX(kHeaderWidth);
    // One tick more, since tickAtX rounds down and the last tick may be partly in view.
    const std::int64_t toTick = tickAtX(viewport()->width()) + 1;
    paintLanes(p, c, fromTick, toTick);
    paintTop(p, c, fromTick, toTick);
    if (playTick_ >= 0) {
        const double x = xOfTick(playTick_);
        // A head left of the note area would run through the headers.
        if (x >= kHeaderWidth) {
            p.setPen(QPen(c.PlayHead, 2));
            p.drawLine(QPointF(x, 0), QPointF(x, viewport()->height()));
        }
    }
}

void PianoRoll::paintTop(QPainter& p, const Colours& c, std::int64_t fromTick, std::int64_t toTick)
{
    const int width = viewport()->width();
    p.fillRect(QRect(0, 0, width, kTopHeight), c.TopBackground);
    p.setPen(c.TopLine);
    p.drawLine(0, kTopHeight - 1, width, kTopHeight - 1);
    p.drawLine(kHeaderWidth, kMarkerHeight, width, kMarkerHeight);
    // Bars and tempo lines may begin left of the view; the clip keeps them out of the corner with
    // the captions.
    p.setClipRect(QRect(kHeaderWidth, 0, width - kHeaderWidth, kTopHeight));
    if (hasSelection())
        p.fillRect(QRectF(QPointF(xOfTick(selectionStart_), 0),
                          QPointF(xOfTick(selectionEnd_), kTopHeight)),
                   c.Selection);

    // Bars: the first one starting at or before the view, then on to its right edge.
    const auto first = std::upper_bound(bars_.begin(), bars_.end(), fromTick,
                                        [](std::int64_t t, const Bar& b) { return t < b.Start; });
    const double barMinWidth = 28;
    double lastLabelX = -1e9;
    const QFontMetrics metrics(p.font());
    const int rulerTop = kMarkerHeight;
    for (auto bar = first == bars_.begin() ? first : first - 1;
         bar != bars_.end() && bar->Start <= toTick; ++bar) {
        const double x = xOfTick(bar->Start);
        p.setPen(c.RulerTick);
        p.drawLine(QPointF(x, rulerTop), QPointF(x, rulerTop + kRulerHeight));
        // Beats when there is room for them.
        const std::int64_t beat = std::int64_t{song_->Division} * 4 / bar->Denominator;
        if (beat > 0 && static_cast<double>(beat) * pixelsPerTick_ >= 6) {
            p.setPen(c.BeatTick);
            for (std::int64_t t = bar->Start + beat; t < bar->Start + bar->Length; t += beat)
                p.drawLine(QPointF(xOfTick(t), rulerTop + kRulerHeight - 5),
                           QPointF(xOfTick(t), rulerTop + kRulerHeight));
        }
        // Bars are numbered from 1, as in barBeatTick.
        const QString label = QString::number(bar - bars_.begin() + 1);
        // A number that would crowd the last one is left out: with bars 20 pixels apart and short
        // numbers, every second bar gets one.
        if (x - lastLabelX >= std::max(barMinWidth, metrics.horizontalAdvance(label) + 6.0)) {
            p.setPen(c.TopText);
            p.drawText(QPointF(x + 3, rulerTop + (kRulerHeight + metrics.ascent()) / 2.0 - 1),
                       label);
            lastLabelX = x;
        }
    }

    // Markers: a flag in the row of its text (so as not to cross the other row's texts), the
    // text as far as the next one of that row.
    const auto& markers = song_->Markers;
    for (const MarkerLabel& label : markerLabels()) {
        const double x = xOfTick(markers[static_cast<std::size_t>(label.Marker)].Time);
        const double top = label.Row * kMarkerRowHeight;
        // A text held at the left edge gets no flag, because its marker lies outside the view.
        if (x >= kHeaderWidth - 1)
            p.fillRect(QRectF(x, top + 1, 2, kMarkerRowHeight - 2), c.MarkerFlag);
        p.setPen(c.TopText);
        p.drawText(label.Rect, Qt::AlignVCenter | Qt::AlignLeft, label.Text);
    }

    // The tempo line, from the song's slowest tempo (bottom) to its fastest (top), with room
    // for the labels above; a song of one tempo gets a range around it.
    const int tempoTop = kMarkerHeight + kRulerHeight;
    double slowest = 1e9, fastest = 0;
    for (const TempoChange& t : song_->Tempos) {
        slowest = std::min(slowest, 60e6 / t.MicrosecondsPerQuarter);
        fastest = std::max(fastest, 60e6 / t.MicrosecondsPerQuarter);
    }
    // One tempo of 120 gets the range 115 to 125 and a line at half height. The widening also
    // keeps yOfBpm from dividing by zero.
    if (fastest - slowest < 10) {
        slowest -= 5;
        fastest += 5;
    }
    // The slowest tempo lies 2 pixels above the strip's bottom and the fastest 12 below its top,
    // which leaves the labels their line.
    auto yOfBpm = [&](double bpm) {
        return tempoTop + kTempoHeight - 2 -
               (bpm - slowest) / (fastest - slowest) * (kTempoHeight - 14);
    };
    p.setPen(QPen(c.Tempo, 1.5));
    const auto& tempos = song_->Tempos;
    double lastTempoLabel = -1e9;
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        // A tempo holds until the next change, the last one to the edge of the view.
        const std::int64_t end = i + 1 < tempos.size() ? tempos[i + 1].Time : toTick;
        if (end < fromTick || tempos[i].Time > toTick)
            continue;
        const double bpm = 60e6 / tempos[i].MicrosecondsPerQuarter;
        const double y = yOfBpm(bpm);
        const double x0 = std::max<double>(kHeaderWidth, xOfTick(tempos[i].Time));
        const double x1 = std::min<double>(width, xOfTick(end));
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        // An upright line joins this tempo to the next, so the steps read as one line.
        if (i + 1 < tempos.size())
            p.drawLine(QPointF(x1, y),
                       QPointF(x1, yOfBpm(60e6 / tempos[i + 1].MicrosecondsPerQuarter)));
        // Labelled only where the change itself is in view and at least 30 pixels after the last
        // label.
        if (xOfTick(tempos[i].Time) >= kHeaderWidth - 1 && x0 - lastTempoLabel >= 30) {
            lastTempoLabel = x0;
            p.drawText(QPointF(x0 + 3, tempoTop + 10), QString::number(std::lround(bpm)));
        }
    }
    p.setClipping(false);

    // Painted after the clip is lifted, since the corner lies outside it.
    p.fillRect(QRect(0, 0, kHeaderWidth, kTopHeight - 1), c.TopCorner);
    p.setPen(c.TopText);
    p.drawText(QRect(6, 0, kHeaderWidth - 8, kMarkerHeight), Qt::AlignVCenter, tr("Markers"));
    p.drawText(QRect(6, kMarkerHeight, kHeaderWidth - 8, kRulerHeight), Qt::AlignVCenter,
               tr("Bars"));
    p.drawText(QRect(6, tempoTop, kHeaderWidth - 8, kTempoHeight), Qt::AlignVCenter, tr("Tempo"));
}

void PianoRoll::paintKeyAxis(QPainter& p, const Colours& c, int lane, int top, int height)
{
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    const int x = kHeaderWidth - kKeyAxisWidth;
    p.fillRect(QRect(x, top, kKeyAxisWidth, height), c.AxisWhite);
    // Black keys reach three fifths across the axis, as on a keyboard; rows of one pixel are left
    // plain.
    if (keyHeight_ >= 2)
        for (int key = l.LowKey; key <= l.HighKey; ++key)
            if (isBlackKey(key))
                p.fillRect(QRect(x, top + (l.HighKey - key) * keyHeight_, kKeyAxisWidth * 3 / 5,
                                 keyHeight_),
                           c.AxisBlack);
    p.setPen(c.BarLine);
    p.drawLine(kHeaderWidth - 1, top, kHeaderWidth - 1, top + height);
    const QList<KeyLabel> labels = keyLabels(lane);
    // Must stay the same reduction as in keyLabels, which measured its rectangles with it.
    QFont small = p.font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(std::max(6.0, small.pointSizeF() * 0.8));
    else
        small.setPixelSize(std::max(8, small.pixelSize() * 4 / 5));
    const QFont normal = p.font();
    p.setFont(small);
    for (const KeyLabel& label : labels) {
        // A patch in the white keys' colour under the text keeps black keys from showing through
        // it.
        p.fillRect(label.Rect.adjusted(label.Rect.width() / 3, 0, 0, 0), c.AxisWhite);
        p.setPen(c.Text);
        p.drawText(label.Rect, Qt::AlignVCenter | Qt::AlignRight, label.Text);
    }
    p.setFont(normal);
}

void PianoRoll::paintLanes(QPainter& p, const Colours& c, std::int64_t fromTick,
                           std::int64_t toTick)
{
    const int width = viewport()->width();
    const int visibleTop = kTopHeight;
    const int visibleBottom = viewport()->height();
    // Beat lines in the lanes need a quarter note at least 12 pixels wide, twice what the ruler
    // asks of a beat.
    const bool showBeats =
        !bars_.empty() && static_cast<double>(song_->Division) * pixelsPerTick_ >= 12;
    for (int i = 0; i < laneCount(); ++i) {
        const Lane& lane = lanes_[static_cast<std::size_t>(i)];
        const int top = laneTop(i);
        const int height = laneHeight(lane);
        // Lanes wholly out of sight cost nothing more.
        if (top + height < visibleTop || top > visibleBottom)
            continue;
        const bool audible = laneAudible(lane);
        const QColor background = i % 2 == 0 ? c.Background : c.LaneAlternate;
        // Keeps this lane's drawing off the key axis and the top strip.
        p.setClipRect(QRect(kHeaderWidth, std::max(top, visibleTop), width - kHeaderWidth,
                            std::min(height, visibleBottom - top)));
        p.fillRect(QRect(kHeaderWidth, top, width - kHeaderWidth, height), background);
        // The rows of the black keys, when rows are tall enough to tell apart.
        if (keyHeight_ >= 3)
            for (int key = lane.LowKey; key <= lane.HighKey; ++key)
                if (isBlackKey(key))
                    p.fillRect(QRect(kHeaderWidth, top + (lane.HighKey - key) * keyHeight_,
                                     width - kHeaderWidth, keyHeight_),
                               c.BlackRow);

        // Bar lines (and beat lines when wide apart) behind the notes, when bars are at least a
        // few pixels apart.
        if (!bars_.empty() && static_cast<double>(bars_.front().Length) * pixelsPerTick_ >= 4) {
            auto bar = std::upper_bound(bars_.begin(), bars_.end(), fromTick,
                                        [](std::int64_t t, const Bar& b) { return t < b.Start; });
            if (bar != bars_.begin())
                --bar;
            for (; bar != bars_.end() && bar->Start <= toTick; ++bar) {
                if (showBeats) {
                    p.setPen(c.BeatLine);
                    const std::int64_t beat = std::int64_t{song_->Division} * 4 / bar->Denominator;
                    // Starts one beat in, as the bar line follows by itself. The test for a
                    // positive beat is what ends the loop if the division rounds to 0.
                    for (std::int64_t t = bar->Start + beat;
                         beat > 0 && t < bar->Start + bar->Length; t += beat)
                        p.drawLine(QPointF(xOfTick(t), top), QPointF(xOfTick(t), top + height));
                }
                p.setPen(c.BarLine);
                p.drawLine(QPointF(xOfTick(bar->Start), top),
                           QPointF(xOfTick(bar->Start), top + height));
            }
        }
        if (hasSelection())
            p.fillRect(QRectF(QPointF(xOfTick(selectionStart_), top),
                              QPointF(xOfTick(selectionEnd_), top + height)),
                       c.Selection);

        // Notes: a binary search for the first one that can reach into view.
        const auto& notes = lane.Track->Notes;
        // With the view from tick 10000 and a longest note of 3000, the search starts at 7000:
        // whatever starts earlier has ended before the view.
        const std::int64_t searchFrom = fromTick - lane.LongestNote;
        auto note = std::lower_bound(notes.begin(), notes.end(), searchFrom,
                                     [](const SongNote& n, std::int64_t t) { return n.Start < t; });
        const double keyH = keyHeight_;
        // Rows taller than 3 pixels leave one free, so neighbouring keys stay apart.
        const double barHeight = std::max(1.0, keyH - (keyH > 3 ? 1 : 0));
        // Bars go out in batches, one per shade (velocity in eight steps), on whole pixels,
        // which the raster engine fills fastest.
        constexpr int kShades = 8;
        std::array<std::vector<QRect>, kShades> batches;
        // Notes narrower than a pixel on a column and key already painted add nothing.
        const int columns = width - kHeaderWidth + 1;
        // One flag for each pixel column and key, cleared for every lane. It is a member so that
        // its memory is used again from paint to paint.
        occupied_.assign(static_cast<std::size_t>(columns) * 128, false);
        for (; note != notes.end() && note->Start <= toTick; ++note) {
            // The search goes back as far as the longest note, so shorter ones that ended before
            // the view turn up too.
            if (note->Start + note->Duration < fromTick)
                continue;
            const double x = xOfTick(note->Start);
            const double w = static_cast<double>(note->Duration) * pixelsPerTick_;
            // At 0.01 pixels per tick a note of 60 ticks is 0.6 wide, and many can fall on one
            // spot. The first to come is painted and gives the shade.
            if (w < 1.0) {
                // Notes that start left of the view share the first column.
                const int column = std::clamp(static_cast<int>(x) - kHeaderWidth, 0, columns - 1);
                const std::size_t cell = static_cast<std::size_t>(column) * 128 + note->Key;
                if (occupied_[cell])
                    continue;
                occupied_[cell] = true;
            }
            const double y = top + (lane.HighKey - note->Key) * keyH;
            // Velocities above 127 are cut, so the index stays within 0 to 7. Velocity 100 goes to
            // batch 6, painted in the shade of 6 * 16 + 15 = 111. Both ends are cut to whole
            // pixels: x 10.6 and width 2.5 cover 10 to 12, and a note that follows on starts at
            // 13.
            batches[static_cast<std::size_t>(std::min(note->Velocity, std::uint8_t{127}) / 16)]
                .push_back(QRect(static_cast<int>(x), static_cast<int>(y),
                                 std::max(1, static_cast<int>(x + w) - static_cast<int>(x)),
                                 static_cast<int>(barHeight)));
            // Counts the bars sent to the painter, without the ones skipped above.
            ++paintedNotes_;
        }
        // With a pen, each bar would get an outline.
        p.setPen(Qt::NoPen);
        for (int shade = 0; shade < kShades; ++shade) {
            const auto& rects = batches[static_cast<std::size_t>(shade)];
            if (rects.empty())
                continue;
            p.setBrush(audible ? trackColor(i, shade * 16 + 15) : c.Muted);
            p.drawRects(rects.data(), static_cast<int>(rects.size()));
        }
        p.setBrush(Qt::NoBrush);
        // Drawn after the batches, so that overlapping notes cannot hide it.
        if (currentLane_ == i && currentNote_ >= 0) {
            const QRectF rect = noteRect(i, notes[static_cast<std::size_t>(currentNote_)]);
            const QRectF box =
                QRectF(std::floor(rect.left()), std::floor(rect.top()),
                       std::max(2.0, std::round(rect.width())), std::max(2.0, rect.height()));
            p.setPen(QPen(c.Text, 1));
            p.setBrush(c.Highlight);
            p.drawRect(box.adjusted(-1.5, -1.5, 0.5, 0.5));
            p.setBrush(Qt::NoBrush);
        }

        // The clip moves to the left part, still below the top strip, for the key axis.
        p.setClipRect(QRect(0, visibleTop, kHeaderWidth, visibleBottom - visibleTop));
        paintKeyAxis(p, c, i, top, height);
    }
    p.setClipping(false);
}

void PianoRoll::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (fitted_) {
        // Cleared first, so that a further resize during the fit takes the other branch;
        // fitToWindow sets it again when it is done.
        fitted_ = false;
        fitToWindow();
    } else {
        // A wider view raises the lowest zoom, so a song zoomed right out grows with the window.
        pixelsPerTick_ = std::clamp(pixelsPerTick_, minPixelsPerTick(), kMaxPixelsPerTick);
        updateScrollBars();
    }
    // Needed in both cases, as the header column follows the viewport's height.
    placeHeaders();
}

// The base class is not asked to shift pixels: the top strip and the key axis keep their places
// while the notes move, so everything is painted again. Sideways scrolling leaves the headers
// alone.
void PianoRoll::scrollContentsBy(int, int dy)
{
    if (dy != 0)
        placeHeaders();
    viewport()->update();
}

void PianoRoll::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        for (const Lane& lane : lanes_)
            lane.Header->update();
        viewport()->update();
    }
}

void PianoRoll::mousePressEvent(QMouseEvent* event)
{
    if (song_ == nullptr || event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    const QPointF pos = event->position();
    // A press in the strip asks for a seek at once and notes where a drag might begin. It becomes
    // a selection only in mouseMoveEvent.
    if (pos.y() < kTopHeight) {
        if (pos.x() >= kHeaderWidth) {
            dragFrom_ = tickAtX(pos.x());
            dragFromX_ = pos.x();
            dragging_ = false;
            emit seekRequested(dragFrom_);
        }
        return;
    }
    const int lane = laneAtY(static_cast<int>(pos.y()));
    if (lane < 0 || pos.x() < kHeaderWidth)
        return;
    const int note = noteAt(lane, pos);
    // A click beside the notes leaves the current one as it is.
    if (note >= 0)
        setCurrentNote(lane, note);
}

void PianoRoll::mouseMoveEvent(QMouseEvent* event)
{
    // dragFrom_ is -1 unless the button went down in the top strip.
    if (dragFrom_ < 0 || !(event->buttons() & Qt::LeftButton))
        return;
    const double x = event->position().x();
    // A click that trembles by less than 4 pixels stays a click. Once a drag has begun, coming
    // back near its start does not end it.
    if (!dragging_ && std::abs(x - dragFromX_) < 4)
        return;
    dragging_ = true;
    // Dragging leftwards works because setSelection puts the ends in order. If both snap to the
    // same beat, the selection is cleared.
    setSelection(snapToBeat(dragFrom_), snapToBeat(tickAtX(std::max<double>(x, kHeaderWidth))));
}

void PianoRoll::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        endSelectionDrag();
}

// The selection stays; only the drag ends.
void PianoRoll::endSelectionDrag()
{
    dragFrom_ = -1;
    dragging_ = false;
}

void PianoRoll::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A marker's section: from it to the next marker, or to the end.
    const QPointF pos = event->position();
    if (song_ == nullptr || event->button() != Qt::LeftButton || pos.y() >= kMarkerHeight ||
        pos.x() < kHeaderWidth) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const auto& markers = song_->Markers;
    auto next = std::upper_bound(markers.begin(), markers.end(), tickAtX(pos.x()),
                                 [](std::int64_t t, const SongMarker& m) { return t < m.Time; });
    // Before the first marker there is no section to select.
    if (next == markers.begin())
        return;
    // With markers at 0, 1920 and 3840, a double click at tick 2000 selects 1920 to 3840, and one
    // past 3840 runs to the song's end.
    setSelection((next - 1)->Time, next == markers.end() ? songEnd() : next->Time);
}

void PianoRoll::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->modifiers() & Qt::ShiftModifier) {
            // A wheel notch is 120 units. Finer wheels and touchpads send less, which divides to 0
            // and then counts as one step in its direction.
            const int steps = angle.y() / 120;
            zoomVertically(steps != 0 ? steps : (angle.y() > 0 ? 1 : angle.y() < 0 ? -1 : 0));
        } else {
            // As a power, the zoom adds up evenly: two half notches equal one whole, and a notch
            // down undoes a notch up.
            zoomHorizontallyAt(std::pow(1.25, angle.y() / 120.0), event->position().x());
        }
        event->accept();
        return;
    }
    if (event->modifiers() & Qt::ShiftModifier) {
        // Some systems turn Shift+wheel into a horizontal wheel themselves.
        const int delta = angle.y() != 0 ? angle.y() : angle.x();
        const int page = horizontalScrollBar()->pageStep();
        // One notch moves a tenth of the view: 100 pixels for a page of 1000, towards the start
        // when the wheel turns up.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() -
                                        delta * std::max(1, page / 10) / 120);
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PianoRoll::keyPressEvent(QKeyEvent* event)
{
    // Arrows on the keypad carry a modifier of their own, which must not make them differ from the
    // others.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomHorizontally(1.25);
        return;
    case Qt::Key_Minus:
        // 0.8 is the inverse of 1.25, so one minus undoes one plus.
        zoomHorizontally(0.8);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (modifiers == Qt::ControlModifier) {
            zoomVertically(event->key() == Qt::Key_Up ? 1 : -1);
            return;
        }
        if (modifiers == Qt::NoModifier) {
            moveCursor(event->key());
            return;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (modifiers == Qt::NoModifier) {
            moveCursor(event->key());
            return;
        }
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier) {
            const bool home = event->key() == Qt::Key_Home;
            if (home)
                scrollToStart();
            else
                scrollToEnd();
            // Without a current lane the list is empty, and Home and End just scroll.
            const auto& notes = laneNotes(currentLane_);
            if (!notes.empty())
                setCurrentNote(currentLane_, home ? 0 : static_cast<int>(notes.size()) - 1);
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentLane_ >= 0) {
            emit seekRequested(
                laneNotes(currentLane_)[static_cast<std::size_t>(currentNote_)].Start);
            return;
        }
        break;
    case Qt::Key_M:
    case Qt::Key_S:
        // With a modifier the key goes on to the base class, as it does when no lane is current.
        if (modifiers == Qt::NoModifier && currentLane_ >= 0) {
            if (event->key() == Qt::Key_M)
                setMuted(currentLane_, !muted(currentLane_));
            else
                setSoloed(currentLane_, !soloed(currentLane_));
            return;
        }
        break;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Left and Right stay within the lane; Up and Down change lanes. Without a current note, any of
// the four keys picks the first one.
void PianoRoll::moveCursor(int key)
{
    const auto hasNotes = [this](int lane) { return !laneNotes(lane).empty(); };
    int lane = currentLane_;
    int index = currentNote_;
    if (lane < 0) {
        // The first note in view, in the first lane with notes.
        lane = 0;
        // Lanes without notes are passed over; a song with no notes at all leaves the cursor
        // unset.
        while (lane < laneCount() && !hasNotes(lane))
            ++lane;
        if (lane == laneCount())
            return;
        const auto& notes = laneNotes(lane);
        const std::int64_t from = tickAtX(kHeaderWidth);
        const auto n =
            std::lower_bound(notes.begin(), notes.end(), from,
                             [](const SongNote& a, std::int64_t t) { return a.Start < t; });
        // If every note starts before the view, the last one is taken.
        index = static_cast<int>(
            std::min(n - notes.begin(), static_cast<std::ptrdiff_t>(notes.size()) - 1));
    } else if (key == Qt::Key_Left) {
        index = std::max(0, index - 1);
    } else if (key == Qt::Key_Right) {
        index = std::min(static_cast<int>(laneNotes(lane).size()) - 1, index + 1);
    } else {
        // The lane above or below with notes, at the note nearest in time.
        const int step = key == Qt::Key_Up ? -1 : 1;
        int other = lane + step;
        while (other >= 0 && other < laneCount() && !hasNotes(other))
            other += step;
        // No lane with notes lies that way, so the cursor stays where it is.
        if (other < 0 || other >= laneCount())
            return;
        const std::int64_t at = laneNotes(lane)[static_cast<std::size_t>(index)].Start;
        const auto& notes = laneNotes(other);
        auto n = std::lower_bound(notes.begin(), notes.end(), at,
                                  [](const SongNote& a, std::int64_t t) { return a.Start < t; });
        // From tick 1000 with neighbours at 800 and 1100, the later is nearer and is taken; at
        // equal distance the later wins as well. Past the end the step back gives the last note,
        // which exists because hasNotes was tested.
        if (n == notes.end() || (n != notes.begin() && at - (n - 1)->Start < n->Start - at))
            --n;
        lane = other;
        index = static_cast<int>(n - notes.begin());
    }
    ensureNoteVisible(lane, index);
    setCurrentNote(lane, index);
}

// Both indexes must be valid. Only the note's start has to be in view; a long note may run out of
// it.
void PianoRoll::ensureNoteVisible(int lane, int noteIndex)
{
    const SongNote& note = laneNotes(lane)[static_cast<std::size_t>(noteIndex)];
    const QRectF rect = noteRect(lane, note);
    const int visibleWidth = viewport()->width() - kHeaderWidth;
    // The start is put a third of the way across, which leaves more room for what follows.
    if (rect.left() < kHeaderWidth || rect.left() > viewport()->width() - 10)
        horizontalScrollBar()->setValue(static_cast<int>(
            static_cast<double>(note.Start) * pixelsPerTick_ - visibleWidth / 3.0));
    ensureLaneVisible(lane);
}

// Scrolls no further than needed: a lane at 500, 60 high, in a view of 400 scrolled to 0 ends at
// 160, its lower edge on the view's.
void PianoRoll::ensureLaneVisible(int lane)
{
    if (lane < 0 || lane >= laneCount())
        return;
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    const int visibleHeight = viewport()->height() - kTopHeight;
    QScrollBar& bar = *verticalScrollBar();
    if (l.Top < bar.value())
        bar.setValue(l.Top);
    else if (l.Top + laneHeight(l) > bar.value() + visibleHeight)
        bar.setValue(l.Top + laneHeight(l) - visibleHeight);
}

// Scrolling is left to the header's focusInEvent.
void PianoRoll::focusLaneHeader(int lane)
{
    if (lane >= 0 && lane < laneCount())
        laneHeader(lane)->setFocus(Qt::OtherFocusReason);
}

// Notes are painted, not widgets, so assistive programs learn of the current one through the
// roll's description. The event tells them that it has changed; an empty text goes out when the
// note is cleared.
void PianoRoll::announceCurrentNote()
{
    const QString text = currentLane_ < 0 ? QString()
                                          : laneTitle(currentLane_) + QStringLiteral(": ") +
                                                noteText(currentLane_, currentNote_);
    setAccessibleDescription(text);
    QAccessibleEvent event(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace torvin
