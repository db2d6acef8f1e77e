// The piano roll: one lane per track under the pattern-start markers, a ruler of bars and beats
// and a tempo line. Each lane has a header on the left (a widget: title, channel and
// instrument, mute and solo switches) and a pitch axis beside its notes. Everything is drawn from
// the widget's palette, so a dark theme gives a dark roll.
//
// Reading and moving about: Ctrl+wheel zooms the time at the pointer (never out beyond the whole
// song), Ctrl+Shift+wheel the lanes; Shift+wheel scrolls the time; Home and End go to the
// song's ends. A click on a note, or the arrow keys, make it the current note (highlighted). A
// click on the ruler moves the play head, a drag along it selects a stretch (to the beat), a
// double click on a marker selects its section.
#pragma once

#include "songfile/midi_song.h"

#include <cstdint>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

class QAbstractButton;

namespace torvin {

class LaneHeader;

// "1:05.25": minutes and seconds, with that many decimals (rounded down).
QString clockText(double seconds, int decimals);

class PianoRoll : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // The left column: the lane headers, then the pitch axis; notes start at kHeaderWidth.
    static constexpr int kHeaderWidth = 190;
    static constexpr int kKeyAxisWidth = 34;
    // Two rows of marker texts, so that a text may run on over the next marker.
    static constexpr int kMarkerRowHeight = 17;
    static constexpr int kMarkerRows = 2;
    static constexpr int kMarkerHeight = kMarkerRowHeight * kMarkerRows;
    static constexpr int kRulerHeight = 20;
    static constexpr int kTempoHeight = 28;
    static constexpr int kTopHeight = kMarkerHeight + kRulerHeight + kTempoHeight;

    explicit PianoRoll(QWidget* parent = nullptr);
    ~PianoRoll() override;

    // The roll shows this song until the next call; it must stay alive that long.
    void setSong(const MidiSong* song);
    const MidiSong* song() const { return song_; }

    // What the lanes and the ruler show, for the window and the tests.
    int laneCount() const { return static_cast<int>(lanes_.size()); }
    QString laneTitle(int lane) const;
    QString laneDetails(int lane) const; // channel and instrument
    const std::vector<SongNote>& laneNotes(int lane) const;
    const std::vector<Bar>& bars() const { return bars_; }
    QStringList markerTexts() const;
    // Notes painted by the last paint; only those in view are.
    int paintedNotes() const { return paintedNotes_; }
    // The end of the last bar (or of the song when it has none), in ticks.
    std::int64_t songEnd() const;

    // The header widget of a lane, and its switches.
    QWidget* laneHeader(int lane) const;
    QAbstractButton* muteSwitch(int lane) const;
    QAbstractButton* soloSwitch(int lane) const;

    bool muted(int lane) const { return lanes_[static_cast<std::size_t>(lane)].Muted; }
    bool soloed(int lane) const { return lanes_[static_cast<std::size_t>(lane)].Soloed; }
    void setMuted(int lane, bool on);
    void setSoloed(int lane, bool on);
    std::vector<bool> mutedLanes() const;
    std::vector<bool> soloedLanes() const;

    double pixelsPerTick() const { return pixelsPerTick_; }
    // The smallest zoom: the whole song fills the width.
    double minPixelsPerTick() const;
    static constexpr double kMaxPixelsPerTick = 8.0;
    int keyHeight() const { return keyHeight_; }
    // Keeps the tick under the middle of the view in place.
    void setPixelsPerTick(double value);
    // Keeps the tick under viewport x in place.
    void setPixelsPerTickAt(double value, double x);
    void setKeyHeight(int value);
    void zoomHorizontally(double factor);
    void zoomHorizontallyAt(double factor, double x);
    void zoomVertically(int steps);
    // The whole song fits the width and, as far as the keys allow, the height. Until the zoom
    // is changed, the roll fits itself again whenever it is resized.
    void fitToWindow();
    bool fitted() const { return fitted_; }
    void scrollToStart();
    void scrollToEnd();

    // -1: no play head. keepInView: the view follows a head that would leave it.
    void setPlayTick(std::int64_t tick, bool keepInView = false);
    std::int64_t playTick() const { return playTick_; }

    // A stretch of the song [from, to), shaded on the roll; the window loops it.
    void setSelection(std::int64_t from, std::int64_t to);
    void clearSelection() { setSelection(0, 0); }
    bool hasSelection() const { return selectionEnd_ > selectionStart_; }
    std::int64_t selectionStart() const { return selectionStart_; }
    std::int64_t selectionEnd() const { return selectionEnd_; }
    // The nearest beat (the nearest bar where beats are too close to tell apart).
    std::int64_t snapToBeat(std::int64_t tick) const;

    // The current note, highlighted: set by a click on it or by the arrow keys. -1: none.
    void setCurrentNote(int lane, int noteIndex);
    int currentLane() const { return currentLane_; }
    int currentNote() const { return currentNote_; }

    // "12:3:048": bar, beat and tick within the beat, counted from 1 (the tick from 0).
    QString barBeatTick(std::int64_t tick) const;
    // The note in words: name, velocity, where and how long ("E4, velocity 100, 1:2:000 at
    // 0:01.25, 48 ticks"), for tooltips, the status line and the accessible description.
    QString noteText(int lane, int noteIndex) const;
    // What the tooltip says at a viewport point: a marker's full text, a note, a key.
    QString toolTipAt(QPoint pos) const;

    // Geometry, in viewport coordinates.
    double xOfTick(std::int64_t tick) const;
    std::int64_t tickAtX(double x) const;
    QRectF noteRect(int lane, const SongNote& note) const;
    int laneAtY(int y) const;
    // The key of a lane's row at viewport y; -1 outside its keys.
    int keyAtY(int lane, int y) const;
    // The note names the pitch axis shows for a lane, with where they stand.
    struct KeyLabel
    {
        int Key = 0;
        QString Text;
        QRect Rect;
    };
    QList<KeyLabel> keyLabels(int lane) const;
    // The marker texts as the top row shows them: in one of two rows, each as far as the next
    // text of its row allows, elided beyond that (or left out where not even a letter fits).
    struct MarkerLabel
    {
        int Marker = 0; // index into the song's markers
        int Row = 0;
        QRectF Rect;
        QString Text; // as shown
        bool Elided = false;
    };
    QList<MarkerLabel> markerLabels() const;

    // A track's colour from the palette: soft notes lean towards the lane's background.
    QColor trackColor(int lane, int velocity) const;

signals:
    void currentNoteChanged(int lane, int noteIndex);
    void seekRequested(std::int64_t tick);
    void switchesChanged();
    void selectionChanged();

protected:
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    friend class LaneHeader;
    struct Lane
    {
        const SongTrack* Track = nullptr;
        int LowKey = 60;
        int HighKey = 72;
        std::int64_t LongestNote = 0;
        int Top = 0; // in content coordinates, below the top area
        bool Muted = false;
        bool Soloed = false;
        LaneHeader* Header = nullptr;
    };
    struct Colours;
    Colours colours() const;
    int laneHeight(const Lane& lane) const;
    int laneTop(int lane) const; // in viewport coordinates
    int contentHeight() const;
    void layoutLanes();
    void placeHeaders();
    void updateScrollBars();
    void paintTop(class QPainter& p, const Colours& c, std::int64_t fromTick, std::int64_t toTick);
    void paintLanes(class QPainter& p, const Colours& c, std::int64_t fromTick,
                    std::int64_t toTick);
    void paintKeyAxis(class QPainter& p, const Colours& c, int lane, int top, int height);
    bool laneAudible(const Lane& lane) const;
    int noteAt(int lane, QPointF pos) const;
    void moveCursor(int key);
    void ensureNoteVisible(int lane, int noteIndex);
    void ensureLaneVisible(int lane);
    void focusLaneHeader(int lane);
    void announceCurrentNote();
    void endSelectionDrag();

    const MidiSong* song_ = nullptr;
    std::vector<Lane> lanes_;
    std::vector<Bar> bars_;
    QWidget* headerColumn_ = nullptr;
    double pixelsPerTick_ = 0.25;
    int keyHeight_ = 3;
    bool fitted_ = false;
    bool fitting_ = false;
    std::int64_t playTick_ = -1;
    std::int64_t selectionStart_ = 0;
    std::int64_t selectionEnd_ = 0;
    std::int64_t dragFrom_ = -1; // ruler drag: the tick where it began
    double dragFromX_ = 0;
    bool dragging_ = false;
    int currentLane_ = -1;
    int currentNote_ = -1;
    int paintedNotes_ = 0;
    std::vector<bool> occupied_; // per pixel column and key, while painting a lane
};

} // namespace torvin
