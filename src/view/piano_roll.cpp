#include "view/piano_roll.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace torvin {

namespace {

constexpr int kLaneGap = 4;
constexpr int kMinLaneKeys = 12;
constexpr int kButtonSize = 16;
const std::vector<SongNote> kNoNotes;

QString channelText(int channel)
{
    return channel < 0 ? QStringLiteral("no channel") : QStringLiteral("ch %1").arg(channel + 1);
}

} // namespace

PianoRoll::PianoRoll(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void PianoRoll::setSong(const MidiSong* song)
{
    song_ = song;
    lanes_.clear();
    bars_.clear();
    playTick_ = -1;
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
                for (const SongNote& n : track.Notes)
                    lane.LongestNote = std::max(lane.LongestNote, n.Duration);
            }
            // Narrow ranges are widened around their middle so a lane never gets too thin.
            if (lane.HighKey - lane.LowKey + 1 < kMinLaneKeys) {
                const int middle = (lane.LowKey + lane.HighKey) / 2;
                lane.LowKey = std::max(0, middle - kMinLaneKeys / 2);
                lane.HighKey = std::min(127, lane.LowKey + kMinLaneKeys - 1);
            }
            lanes_.push_back(lane);
        }
    }
    layoutLanes();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

QString PianoRoll::laneTitle(int lane) const
{
    const SongTrack& track = *lanes_[static_cast<std::size_t>(lane)].Track;
    return track.Name.empty()
               ? QStringLiteral("Track %1").arg(track.Number)
               : QStringLiteral("%1 %2")
                     .arg(track.Number)
                     .arg(QString::fromLatin1(track.Name.data(),
                                              static_cast<qsizetype>(track.Name.size())));
}

QString PianoRoll::laneDetails(int lane) const
{
    const SongTrack& track = *lanes_[static_cast<std::size_t>(lane)].Track;
    QString text = channelText(track.Channel);
    if (track.Channel == 9)
        text += QStringLiteral(", drums");
    else if (track.Program >= 0)
        text += QStringLiteral(", ") +
                QString::fromLatin1(InstrumentName(track.Program).data(),
                                    static_cast<qsizetype>(InstrumentName(track.Program).size()));
    return text;
}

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
            texts.append(QString::fromLatin1(m.Text.data(), static_cast<qsizetype>(m.Text.size())));
    return texts;
}

void PianoRoll::setMuted(int lane, bool on)
{
    lanes_[static_cast<std::size_t>(lane)].Muted = on;
    viewport()->update();
    emit switchesChanged();
}

void PianoRoll::setSoloed(int lane, bool on)
{
    lanes_[static_cast<std::size_t>(lane)].Soloed = on;
    viewport()->update();
    emit switchesChanged();
}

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

void PianoRoll::setPixelsPerTick(double value)
{
    // Keep the tick under the middle of the view where it was.
    const double middle = (viewport()->width() - kHeaderWidth) / 2.0;
    const double tickAtMiddle = (horizontalScrollBar()->value() + middle) / pixelsPerTick_;
    pixelsPerTick_ = std::clamp(value, 1e-4, 8.0);
    updateScrollBars();
    horizontalScrollBar()->setValue(static_cast<int>(tickAtMiddle * pixelsPerTick_ - middle));
    viewport()->update();
}

void PianoRoll::setKeyHeight(int value)
{
    keyHeight_ = std::clamp(value, 1, 24);
    layoutLanes();
    viewport()->update();
}

void PianoRoll::zoomHorizontally(double factor)
{
    setPixelsPerTick(pixelsPerTick_ * factor);
}

void PianoRoll::zoomVertically(int steps)
{
    setKeyHeight(keyHeight_ + steps);
}

void PianoRoll::fitToWindow()
{
    if (song_ == nullptr)
        return;
    const double width = std::max(1, viewport()->width() - kHeaderWidth - 1);
    const std::int64_t end = bars_.empty() ? std::max<std::int64_t>(1, song_->EndTime)
                                           : bars_.back().Start + bars_.back().Length;
    pixelsPerTick_ = std::clamp(width / static_cast<double>(end), 1e-4, 8.0);
    int keys = 0;
    for (const Lane& lane : lanes_)
        keys += lane.HighKey - lane.LowKey + 1;
    const int free = viewport()->height() - kTopHeight - kLaneGap * laneCount();
    keyHeight_ = keys > 0 ? std::clamp(free / keys, 1, 24) : keyHeight_;
    layoutLanes();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void PianoRoll::setPlayTick(std::int64_t tick)
{
    playTick_ = tick;
    if (tick >= 0) {
        // Follow: when the head leaves the view, the view jumps so it stands near the left.
        const double x = xOfTick(tick);
        if (x < kHeaderWidth || x > viewport()->width() - 20)
            horizontalScrollBar()->setValue(
                static_cast<int>(static_cast<double>(tick) * pixelsPerTick_ - 40));
    }
    viewport()->update();
}

double PianoRoll::xOfTick(std::int64_t tick) const
{
    return kHeaderWidth + static_cast<double>(tick) * pixelsPerTick_ -
           horizontalScrollBar()->value();
}

std::int64_t PianoRoll::tickAtX(double x) const
{
    return std::max<std::int64_t>(
        0, static_cast<std::int64_t>((x - kHeaderWidth + horizontalScrollBar()->value()) /
                                     pixelsPerTick_));
}

int PianoRoll::laneHeight(const Lane& lane) const
{
    return (lane.HighKey - lane.LowKey + 1) * keyHeight_;
}

int PianoRoll::contentHeight() const
{
    return lanes_.empty() ? 0 : lanes_.back().Top + laneHeight(lanes_.back()) + kLaneGap;
}

void PianoRoll::layoutLanes()
{
    int top = 0;
    for (Lane& lane : lanes_) {
        lane.Top = top;
        // The header needs room for its two lines and the buttons.
        top += std::max(laneHeight(lane), 36) + kLaneGap;
    }
    updateScrollBars();
}

void PianoRoll::updateScrollBars()
{
    const std::int64_t end = song_ == nullptr ? 0
                             : bars_.empty()  ? song_->EndTime
                                              : bars_.back().Start + bars_.back().Length;
    const int width =
        static_cast<int>(std::min<double>(static_cast<double>(end) * pixelsPerTick_, 2e9));
    const int visibleWidth = std::max(0, viewport()->width() - kHeaderWidth);
    horizontalScrollBar()->setRange(0, std::max(0, width - visibleWidth + 20));
    horizontalScrollBar()->setPageStep(visibleWidth);
    horizontalScrollBar()->setSingleStep(std::max(1, visibleWidth / 20));
    const int visibleHeight = std::max(0, viewport()->height() - kTopHeight);
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - visibleHeight));
    verticalScrollBar()->setPageStep(visibleHeight);
    verticalScrollBar()->setSingleStep(std::max(1, keyHeight_ * 4));
}

QRectF PianoRoll::noteRect(int lane, const SongNote& note) const
{
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    const double x = xOfTick(note.Start);
    const double width = std::max(1.0, static_cast<double>(note.Duration) * pixelsPerTick_);
    const double y =
        kTopHeight + l.Top - verticalScrollBar()->value() + (l.HighKey - note.Key) * keyHeight_;
    return {x, y, width, static_cast<double>(std::max(1, keyHeight_))};
}

QRect PianoRoll::muteButton(int lane) const
{
    const Lane& l = lanes_[static_cast<std::size_t>(lane)];
    const int top = kTopHeight + l.Top - verticalScrollBar()->value();
    return {kHeaderWidth - 2 * kButtonSize - 8, top + 2, kButtonSize, kButtonSize};
}

QRect PianoRoll::soloButton(int lane) const
{
    return muteButton(lane).translated(kButtonSize + 3, 0);
}

QColor PianoRoll::trackColor(int lane, int velocity)
{
    // Hues spread round the circle; a soft note is lighter, a hard one full.
    const int hue = (lane * 67 + 200) % 360;
    const int saturation = 70 + std::clamp(velocity, 0, 127) * 185 / 127;
    return QColor::fromHsv(hue, saturation, 235 - std::clamp(velocity, 0, 127) * 60 / 127);
}

int PianoRoll::laneAtY(int y) const
{
    const int contentY = y - kTopHeight + verticalScrollBar()->value();
    for (int i = 0; i < laneCount(); ++i) {
        const Lane& l = lanes_[static_cast<std::size_t>(i)];
        if (contentY >= l.Top && contentY < l.Top + std::max(laneHeight(l), 36))
            return i;
    }
    return -1;
}

void PianoRoll::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor(250, 250, 248));
    paintedNotes_ = 0;
    if (song_ == nullptr) {
        p.setPen(Qt::gray);
        p.drawText(viewport()->rect(), Qt::AlignCenter,
                   tr("Open an exchange file or a MIDI file (File/Open, or drop it here)"));
        return;
    }
    const std::int64_t fromTick = tickAtX(kHeaderWidth);
    const std::int64_t toTick = tickAtX(viewport()->width()) + 1;
    paintLanes(p, fromTick, toTick);
    paintTop(p, fromTick, toTick);
    if (playTick_ >= 0) {
        const double x = xOfTick(playTick_);
        if (x >= kHeaderWidth) {
            p.setPen(QPen(QColor(220, 30, 30), 2));
            p.drawLine(QPointF(x, 0), QPointF(x, viewport()->height()));
        }
    }
}

void PianoRoll::paintTop(QPainter& p, std::int64_t fromTick, std::int64_t toTick)
{
    const int width = viewport()->width();
    p.fillRect(QRect(0, 0, width, kTopHeight), QColor(236, 236, 232));
    p.setPen(QColor(180, 180, 175));
    p.drawLine(0, kTopHeight - 1, width, kTopHeight - 1);
    p.setClipRect(QRect(kHeaderWidth, 0, width - kHeaderWidth, kTopHeight));

    // Bars: the first one starting at or before the view, then on to its right edge.
    const auto first = std::upper_bound(bars_.begin(), bars_.end(), fromTick,
                                        [](std::int64_t t, const Bar& b) { return t < b.Start; });
    const double barMinWidth = 28;
    double lastLabelX = -1e9;
    const QFontMetrics metrics(p.font());
    for (auto bar = first == bars_.begin() ? first : first - 1;
         bar != bars_.end() && bar->Start <= toTick; ++bar) {
        const double x = xOfTick(bar->Start);
        const int rulerTop = kMarkerHeight;
        p.setPen(QColor(90, 90, 90));
        p.drawLine(QPointF(x, rulerTop), QPointF(x, rulerTop + kRulerHeight));
        // Beats when there is room for them.
        const std::int64_t beat = std::int64_t{song_->Division} * 4 / bar->Denominator;
        if (beat > 0 && static_cast<double>(beat) * pixelsPerTick_ >= 6) {
            p.setPen(QColor(160, 160, 160));
            for (std::int64_t t = bar->Start + beat; t < bar->Start + bar->Length; t += beat)
                p.drawLine(QPointF(xOfTick(t), rulerTop + kRulerHeight - 5),
                           QPointF(xOfTick(t), rulerTop + kRulerHeight));
        }
        const QString label = QString::number(bar - bars_.begin() + 1);
        if (x - lastLabelX >= std::max(barMinWidth, metrics.horizontalAdvance(label) + 6.0)) {
            p.setPen(QColor(40, 40, 40));
            p.drawText(QPointF(x + 3, rulerTop + 14), label);
            lastLabelX = x;
        }
    }

    // Markers along the top, each until the next.
    p.setPen(QColor(30, 70, 140));
    for (std::size_t i = 0; i < song_->Markers.size(); ++i) {
        const SongMarker& m = song_->Markers[i];
        const std::int64_t end =
            i + 1 < song_->Markers.size() ? song_->Markers[i + 1].Time : toTick;
        if (end < fromTick || m.Time > toTick)
            continue;
        const double x = xOfTick(m.Time);
        const double right = xOfTick(end);
        p.fillRect(QRectF(x, 1, 2, kMarkerHeight - 2), QColor(30, 70, 140));
        // Where a marker has no room for a few letters, its tick alone shows.
        if (right - x < 24)
            continue;
        const QString text =
            QString::fromLatin1(m.Text.data(), static_cast<qsizetype>(m.Text.size()));
        p.drawText(QRectF(x + 4, 0, std::max(0.0, right - x - 6), kMarkerHeight),
                   Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text, Qt::ElideRight, static_cast<int>(right - x - 6)));
    }

    // The tempo line, from the song's slowest tempo (bottom) to its fastest (top), with room
    // for the labels above; a song of one tempo gets a range around it.
    const int tempoTop = kMarkerHeight + kRulerHeight;
    double slowest = 1e9, fastest = 0;
    for (const TempoChange& t : song_->Tempos) {
        slowest = std::min(slowest, 60e6 / t.MicrosecondsPerQuarter);
        fastest = std::max(fastest, 60e6 / t.MicrosecondsPerQuarter);
    }
    if (fastest - slowest < 10) {
        slowest -= 5;
        fastest += 5;
    }
    auto yOfBpm = [&](double bpm) {
        return tempoTop + kTempoHeight - 2 -
               (bpm - slowest) / (fastest - slowest) * (kTempoHeight - 14);
    };
    p.setPen(QPen(QColor(200, 110, 20), 1.5));
    const auto& tempos = song_->Tempos;
    double lastTempoLabel = -1e9;
    for (std::size_t i = 0; i < tempos.size(); ++i) {
        const std::int64_t end = i + 1 < tempos.size() ? tempos[i + 1].Time : toTick;
        if (end < fromTick || tempos[i].Time > toTick)
            continue;
        const double bpm = 60e6 / tempos[i].MicrosecondsPerQuarter;
        const double y = yOfBpm(bpm);
        const double x0 = std::max<double>(kHeaderWidth, xOfTick(tempos[i].Time));
        const double x1 = std::min<double>(width, xOfTick(end));
        p.drawLine(QPointF(x0, y), QPointF(x1, y));
        if (i + 1 < tempos.size())
            p.drawLine(QPointF(x1, y),
                       QPointF(x1, yOfBpm(60e6 / tempos[i + 1].MicrosecondsPerQuarter)));
        if (xOfTick(tempos[i].Time) >= kHeaderWidth - 1 && x0 - lastTempoLabel >= 30) {
            lastTempoLabel = x0;
            p.drawText(QPointF(x0 + 3, tempoTop + 10), QString::number(std::lround(bpm)));
        }
    }
    p.setClipping(false);

    p.fillRect(QRect(0, 0, kHeaderWidth, kTopHeight), QColor(226, 226, 222));
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRect(6, 0, kHeaderWidth - 8, kMarkerHeight), Qt::AlignVCenter, tr("Markers"));
    p.drawText(QRect(6, kMarkerHeight, kHeaderWidth - 8, kRulerHeight), Qt::AlignVCenter,
               tr("Bars"));
    p.drawText(QRect(6, tempoTop, kHeaderWidth - 8, kTempoHeight), Qt::AlignVCenter, tr("Tempo"));
}

void PianoRoll::paintLanes(QPainter& p, std::int64_t fromTick, std::int64_t toTick)
{
    const int width = viewport()->width();
    const int scrollY = verticalScrollBar()->value();
    const int visibleTop = kTopHeight;
    const int visibleBottom = viewport()->height();
    for (int i = 0; i < laneCount(); ++i) {
        const Lane& lane = lanes_[static_cast<std::size_t>(i)];
        const int top = kTopHeight + lane.Top - scrollY;
        const int height = std::max(laneHeight(lane), 36);
        if (top + height < visibleTop || top > visibleBottom)
            continue;
        p.setClipRect(QRect(0, visibleTop, width, visibleBottom - visibleTop));
        const bool audible =
            (std::none_of(lanes_.begin(), lanes_.end(), [](const Lane& l) { return l.Soloed; }) ||
             lane.Soloed) &&
            (!lane.Muted || lane.Soloed);
        p.fillRect(QRect(kHeaderWidth, top, width - kHeaderWidth, height),
                   i % 2 == 0 ? QColor(244, 244, 240) : QColor(238, 240, 244));

        // Bar lines behind the notes, when bars are at least a few pixels apart.
        p.setClipRect(QRect(kHeaderWidth, std::max(top, visibleTop), width - kHeaderWidth,
                            std::min(height, visibleBottom - top)));
        if (!bars_.empty() && static_cast<double>(bars_.front().Length) * pixelsPerTick_ >= 4) {
            p.setPen(QColor(215, 215, 210));
            auto bar = std::upper_bound(bars_.begin(), bars_.end(), fromTick,
                                        [](std::int64_t t, const Bar& b) { return t < b.Start; });
            if (bar != bars_.begin())
                --bar;
            for (; bar != bars_.end() && bar->Start <= toTick; ++bar)
                p.drawLine(QPointF(xOfTick(bar->Start), top),
                           QPointF(xOfTick(bar->Start), top + height));
        }

        // Notes: a binary search for the first one that can reach into view.
        const auto& notes = lane.Track->Notes;
        const std::int64_t searchFrom = fromTick - lane.LongestNote;
        auto note = std::lower_bound(notes.begin(), notes.end(), searchFrom,
                                     [](const SongNote& n, std::int64_t t) { return n.Start < t; });
        const double keyH = keyHeight_;
        const double barHeight = std::max(1.0, keyH - (keyH > 3 ? 1 : 0));
        // Bars go out in batches, one per shade (velocity in eight steps), on whole pixels,
        // which the raster engine fills fastest.
        constexpr int kShades = 8;
        std::array<std::vector<QRect>, kShades> batches;
        // Notes narrower than a pixel on a column and key already painted add nothing.
        const int columns = width - kHeaderWidth + 1;
        occupied_.assign(static_cast<std::size_t>(columns) * 128, false);
        for (; note != notes.end() && note->Start <= toTick; ++note) {
            if (note->Start + note->Duration < fromTick)
                continue;
            const double x = xOfTick(note->Start);
            const double w = static_cast<double>(note->Duration) * pixelsPerTick_;
            if (w < 1.0) {
                const int column = std::clamp(static_cast<int>(x) - kHeaderWidth, 0, columns - 1);
                const std::size_t cell = static_cast<std::size_t>(column) * 128 + note->Key;
                if (occupied_[cell])
                    continue;
                occupied_[cell] = true;
            }
            const double y = top + (lane.HighKey - note->Key) * keyH;
            batches[static_cast<std::size_t>(std::min(note->Velocity, std::uint8_t{127}) / 16)]
                .push_back(QRect(static_cast<int>(x), static_cast<int>(y),
                                 std::max(1, static_cast<int>(x + w) - static_cast<int>(x)),
                                 static_cast<int>(barHeight)));
            ++paintedNotes_;
        }
        p.setPen(Qt::NoPen);
        for (int shade = 0; shade < kShades; ++shade) {
            const auto& rects = batches[static_cast<std::size_t>(shade)];
            if (rects.empty())
                continue;
            p.setBrush(audible ? trackColor(i, shade * 16 + 15) : QColor(185, 185, 185));
            p.drawRects(rects.data(), static_cast<int>(rects.size()));
        }
        p.setBrush(Qt::NoBrush);

        // The header over everything at its left.
        p.setClipRect(QRect(0, visibleTop, kHeaderWidth, visibleBottom - visibleTop));
        p.fillRect(QRect(0, top, kHeaderWidth, height), QColor(228, 228, 224));
        p.fillRect(QRect(0, top, 5, height), trackColor(i, 127));
        p.setPen(QColor(30, 30, 30));
        const QFontMetrics metrics(p.font());
        const int textWidth = kHeaderWidth - 2 * kButtonSize - 20;
        p.drawText(QPoint(10, top + 14),
                   metrics.elidedText(laneTitle(i), Qt::ElideRight, textWidth));
        p.setPen(QColor(90, 90, 90));
        p.drawText(QPoint(10, top + 29),
                   metrics.elidedText(laneDetails(i), Qt::ElideRight, kHeaderWidth - 14));
        const QRect mute = muteButton(i);
        const QRect solo = soloButton(i);
        p.fillRect(mute, lane.Muted ? QColor(220, 90, 60) : QColor(245, 245, 245));
        p.fillRect(solo, lane.Soloed ? QColor(230, 190, 40) : QColor(245, 245, 245));
        p.setPen(QColor(120, 120, 120));
        p.drawRect(mute.adjusted(0, 0, -1, -1));
        p.drawRect(solo.adjusted(0, 0, -1, -1));
        p.setPen(QColor(30, 30, 30));
        p.drawText(mute, Qt::AlignCenter, QStringLiteral("M"));
        p.drawText(solo, Qt::AlignCenter, QStringLiteral("S"));
    }
    p.setClipping(false);
}

void PianoRoll::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void PianoRoll::scrollContentsBy(int, int)
{
    viewport()->update();
}

void PianoRoll::mousePressEvent(QMouseEvent* event)
{
    if (song_ == nullptr || event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    if (pos.y() < kTopHeight) {
        if (pos.x() >= kHeaderWidth)
            emit seekRequested(tickAtX(pos.x()));
        return;
    }
    const int lane = laneAtY(static_cast<int>(pos.y()));
    if (lane < 0)
        return;
    if (pos.x() < kHeaderWidth) {
        if (muteButton(lane).contains(pos.toPoint()))
            setMuted(lane, !muted(lane));
        else if (soloButton(lane).contains(pos.toPoint()))
            setSoloed(lane, !soloed(lane));
        return;
    }
    // The note under the pointer; of overlapping ones the latest started. Bars thinner than a
    // few pixels are hit within a small margin.
    const auto& notes = lanes_[static_cast<std::size_t>(lane)].Track->Notes;
    const double slack = 2.0;
    for (std::size_t i = notes.size(); i-- > 0;) {
        const QRectF rect = noteRect(lane, notes[i]).adjusted(-slack, 0, slack, 0);
        if (rect.contains(pos)) {
            emit noteClicked(lane, static_cast<int>(i));
            return;
        }
    }
}

void PianoRoll::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const int steps = event->angleDelta().y() / 120;
        if (event->modifiers() & Qt::ShiftModifier)
            zoomVertically(steps);
        else
            zoomHorizontally(std::pow(1.25, steps));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void PianoRoll::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomHorizontally(1.25);
        return;
    case Qt::Key_Minus:
        zoomHorizontally(0.8);
        return;
    case Qt::Key_Up:
        if (event->modifiers() & Qt::ControlModifier) {
            zoomVertically(1);
            return;
        }
        break;
    case Qt::Key_Down:
        if (event->modifiers() & Qt::ControlModifier) {
            zoomVertically(-1);
            return;
        }
        break;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

} // namespace torvin
