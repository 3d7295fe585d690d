/*
 * Builds a slider that tells its owner of changes through two callbacks, OnChange and OnRelease.
 * The user's input arrives as slider actions, presses and releases, which the constructor connects
 * to Fire; the setters for range and position call Fire themselves, and only when the position
 * changed. Thumb length and border live in a proxy style that belongs to one bar, so drawing and
 * hit testing work from the same geometry. With Jump set, a left click beside the thumb moves it
 * there before the base class handles the press.
 */
#include "ui/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QStyleOptionSlider>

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
        // Qt emits this signal once the slider position has moved but before value() follows, so a
        // handler called from here finds the new place only in the slider position.
        if (action != SliderNoAction)
            Fire();
    });
    connect(this, &QAbstractSlider::sliderPressed, this, [this] { Fire(); });
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        // The last change is told before the release, so OnRelease can rely on OnChange having
        // run.
        Fire();
        if (OnRelease)
            OnRelease();
    });
}

// The application's style with one bar's thumb length and inner border
// changed. The border shrinks the rectangle of the whole bar only: the base
// style calls back through this proxy with rectangles already shrunk.
class TBarStyle : public QProxyStyle {
public:
    // Negative leaves the length to the base style; 0 already counts as a length.
    int ThumbLength = -1;
    int Border = 0;

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_SliderLength && ThumbLength >= 0)
            return ThumbLength;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        QStyleOptionSlider inner;
        QProxyStyle::drawComplexControl(control, Inset(control, option, widget, inner), painter, widget);
    }
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        QStyleOptionSlider inner;
        return QProxyStyle::subControlRect(control, Inset(control, option, widget, inner), part, widget);
    }
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option, const QPoint &at,
                                     const QWidget *widget) const override
    {
        QStyleOptionSlider inner;
        return QProxyStyle::hitTestComplexControl(control, Inset(control, option, widget, inner), at, widget);
    }

private:
    // Returns either the option untouched or inner, which the caller owns and must keep alive for
    // the base call. A border of 4 turns a bar of 200 by 30 into 192 by 22 at (4, 4). A rectangle
    // that no longer equals the widget's passes unchanged, which keeps the border from being taken
    // off twice.
    const QStyleOptionComplex *Inset(ComplexControl control, const QStyleOptionComplex *option,
                                     const QWidget *widget, QStyleOptionSlider &inner) const
    {
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control != CC_Slider || Border == 0 || !slider || !widget || slider->rect != widget->rect())
            return option;
        inner = *slider;
        inner.rect = slider->rect.adjusted(Border, Border, -Border, -Border);
        return &inner;
    }
};

// Made on first need, so a bar without a thumb length or border of its own keeps the application's
// style. setStyle takes no ownership; the parent set here is what frees the style with the bar.
TBarStyle *TTrackBar::OwnStyle()
{
    if (!Style) {
        Style = new TBarStyle;
        Style->setParent(this);
        setStyle(Style);
    }
    return Style;
}

void TTrackBar::SetThumbLength(int pixels)
{
    OwnStyle()->ThumbLength = pixels;
    update();
}

void TTrackBar::SetJumpOnClick(bool jump)
{
    Jump = jump;
}

void TTrackBar::mousePressEvent(QMouseEvent *event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (Jump && event->button() == Qt::LeftButton && !handle.contains(event->position().toPoint())) {
        // The thumb's centre goes where the click is; the press then holds
        // the thumb, as a press on it does.
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
        const bool across = orientation() == Qt::Horizontal;
        const int length = across ? handle.width() : handle.height();
        const int from = across ? groove.x() : groove.y();
        const int span = (across ? groove.width() : groove.height()) - length;
        // Half the thumb is taken off to centre it: with a groove of 200 from 0 and a thumb of 20,
        // the span is 180 and a click at 100 gives 90, the middle of the range. Clicks nearer an
        // end than half a thumb give the minimum or maximum.
        const int at = (across ? event->position().toPoint().x() : event->position().toPoint().y()) - from - length / 2;
        setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), at, span, option.upsideDown));
        triggerAction(SliderMove);
    }
    QSlider::mousePressEvent(event);
}

void TTrackBar::SetBorderWidth(int pixels)
{
    OwnStyle()->Border = pixels;
    update();
}

void TTrackBar::SetRange(int minimum, int maximum)
{
    // Ignored as a whole, since QSlider would instead raise the maximum to the minimum.
    if (maximum < minimum)
        return;
    const int before = Position();
    setRange(minimum, maximum);
    // Cutting the range to 0 to 50 with the position at 80 moves it to 50 and fires; widening the
    // range moves nothing and stays silent.
    if (Position() != before)
        Fire();
}

void TTrackBar::SetMax(int maximum)
{
    SetRange(minimum(), maximum);
}

void TTrackBar::SetPosition(int position)
{
    // Clamped before the comparison, so asking for 120 on a bar that stands at its maximum of 100
    // fires nothing. The early return also ends the recursion when OnChange sets the same position
    // again.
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

// The keys are mapped here because the inverted controls set in the constructor would turn them
// round in QSlider as well. triggerAction ignores that setting, so Left and Up step towards the
// minimum. It also emits its signal at the end of the range, so OnChange runs even when the key
// moves nothing.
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
