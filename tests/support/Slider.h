#pragma once

// Where a slider's parts are drawn, asked of its style as the slider itself
// asks: for clicks and drags on the handle, and for layout checks.

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

inline QStyleOptionSlider SliderOption(const QSlider *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    // QSlider draws a vertical bar upside down unless its appearance is inverted.
    option.upsideDown = bar->invertedAppearance() != (bar->orientation() == Qt::Vertical);
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.tickPosition = bar->tickPosition();
    option.tickInterval = bar->tickInterval();
    return option;
}

// The centre of the handle, where a user grabs it.
inline QPoint SliderHandle(const QSlider *bar)
{
    const QStyleOptionSlider option = SliderOption(bar);
    return bar->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, bar).center();
}
