// The piano roll: one lane per track under a ruler of bars and beats, the pattern-start
// markers and a tempo line; lane headers on the left with mute and solo.
#pragma once

#include "midi/midi_song.h"

#include <cstdint>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <QStringList>

namespace torvin {

class PianoRoll : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int kHeaderWidth = 190;
    static constexpr int kMarkerHeight = 18;
    static constexpr int kRulerHeight = 20;
    static constexpr int kTempoHeight = 28;
    static constexpr int kTopHeight = kMarkerHeight + kRulerHeight + kTempoHeight;

    explicit PianoRoll(QWidget* parent = nullptr);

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

    bool muted(int lane) const { return lanes_[static_cast<std::size_t>(lane)].Muted; }
    bool soloed(int lane) const { return lanes_[static_cast<std::size_t>(lane)].Soloed; }
    void setMuted(int lane, bool on);
    void setSoloed(int lane, bool on);
    std::vector<bool> mutedLanes() const;
    std::vector<bool> soloedLanes() const;

    double pixelsPerTick() const { return pixelsPerTick_; }
    int keyHeight() const { return keyHeight_; }
    void setPixelsPerTick(double value);
    void setKeyHeight(int value);
    void zoomHorizontally(double factor);
    void zoomVertically(int steps);
    // The whole song fits the width and, as far as the keys allow, the height.
    void fitToWindow();

    void setPlayTick(std::int64_t tick); // -1: no play head
    std::int64_t playTick() const { return playTick_; }

    // Geometry, in viewport coordinates.
    double xOfTick(std::int64_t tick) const;
    std::int64_t tickAtX(double x) const;
    QRectF noteRect(int lane, const SongNote& note) const;
    QRect muteButton(int lane) const;
    QRect soloButton(int lane) const;

    static QColor trackColor(int lane, int velocity);

signals:
    void noteClicked(int lane, int noteIndex);
    void seekRequested(std::int64_t tick);
    void switchesChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Lane
    {
        const SongTrack* Track = nullptr;
        int LowKey = 60;
        int HighKey = 72;
        std::int64_t LongestNote = 0;
        int Top = 0; // in content coordinates, below the top area
        bool Muted = false;
        bool Soloed = false;
    };
    int laneHeight(const Lane& lane) const;
    int contentHeight() const;
    void layoutLanes();
    void updateScrollBars();
    void paintTop(class QPainter& p, std::int64_t fromTick, std::int64_t toTick);
    void paintLanes(class QPainter& p, std::int64_t fromTick, std::int64_t toTick);
    int laneAtY(int y) const;

    const MidiSong* song_ = nullptr;
    std::vector<Lane> lanes_;
    std::vector<Bar> bars_;
    double pixelsPerTick_ = 0.25;
    int keyHeight_ = 3;
    std::int64_t playTick_ = -1;
    int paintedNotes_ = 0;
    std::vector<bool> occupied_; // per pixel column and key, while painting a lane
};

} // namespace torvin
