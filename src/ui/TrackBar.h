#pragma once

#include <QSlider>

#include <functional>

class TBarStyle;

// A track bar on QSlider. OnChange fires when code moves the position (not
// when it sets the same one again) and on every scroll notification the
// user causes, moved or not: each drag step, a press on the thumb, its
// release, each arrow, page, Home or End key, each wheel step. The
// handlers tell the two apart by the window's own guard, not here.
class TTrackBar : public QSlider {
public:
    TTrackBar(Qt::Orientation orientation, QWidget *parent);

    // Code's side. A maximum below the minimum is ignored; a new range or
    // position is kept within the range.
    void SetRange(int minimum, int maximum);
    void SetMax(int maximum);
    void SetPosition(int position);
    void SetLineSize(int step) { setSingleStep(step); }
    void SetPageSize(int step) { setPageStep(step); }
    // The thumb's extent along the bar, in pixels.
    void SetThumbLength(int pixels);
    // A blank margin inside the bar, around channel, thumb and ticks.
    void SetBorderWidth(int pixels);
    // A click on the bar puts the thumb where it lands and starts a drag
    // from there, rather than moving it by a page.
    void SetJumpOnClick(bool jump);

    int Max() const { return maximum(); }
    int Min() const { return minimum(); }
    // Where the thumb is, also while the user's notification is delivered
    // and before Qt has committed the value.
    int Position() const { return sliderPosition(); }

    std::function<void()> OnChange;
    // After OnChange, when the user lets go of the thumb.
    std::function<void()> OnRelease;

protected:
    // Keys as on the platform this window imitates, whatever the
    // orientation: Left and Up towards the minimum, Right and Down towards
    // the maximum, Page Up and Page Down by a page, Home and End to the ends.
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void Fire();
    TBarStyle *OwnStyle();

    TBarStyle *Style = nullptr;
    bool Jump = false;
};
