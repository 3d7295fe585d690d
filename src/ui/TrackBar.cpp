#include "TrackBar.h"

#include <QKeyEvent>
#include <QProxyStyle>

#include <algorithm>

TTrackBar::TTrackBar(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    setRange(0, 0);
    setTracking(true);
    // The wheel, too, moves up or left towards the minimum.
    setInvertedControls(true);
    // The user's notifications. A value change alone is not one: code
    // changes fire from the setters below, and a user's move always comes
    // with an action or a press or release.
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != SliderNoAction)
            Fire();
    });
    connect(this, &QAbstractSlider::sliderPressed, this, [this] { Fire(); });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] { Fire(); });
}

namespace {

// The application's style with one bar's thumb length changed.
class TThumbStyle : public QProxyStyle {
public:
    explicit TThumbStyle(int length) : Length(length) {}
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_SliderLength)
            return Length;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    int Length;
};

} // namespace

void TTrackBar::SetThumbLength(int pixels)
{
    auto *style = new TThumbStyle(pixels);
    style->setParent(this);
    setStyle(style);
}

void TTrackBar::SetRange(int minimum, int maximum)
{
    if (maximum < minimum)
        return;
    const int before = Position();
    setRange(minimum, maximum);
    if (Position() != before)
        Fire();
}

void TTrackBar::SetMax(int maximum)
{
    SetRange(minimum(), maximum);
}

void TTrackBar::SetPosition(int position)
{
    position = std::clamp(position, minimum(), maximum());
    if (position == Position())
        return;
    setValue(position);
    Fire();
}

void TTrackBar::Fire()
{
    if (OnChange)
        OnChange();
}

void TTrackBar::keyPressEvent(QKeyEvent *event)
{
    SliderAction action = SliderNoAction;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        action = SliderSingleStepSub;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        action = SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = SliderToMinimum;
        break;
    case Qt::Key_End:
        action = SliderToMaximum;
        break;
    default:
        QSlider::keyPressEvent(event);
        return;
    }
    triggerAction(action);
    event->accept();
}
