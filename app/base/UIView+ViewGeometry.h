#pragma once
// Frame accessors on every view: each getter reads the frame; each setter replaces one value
// of it and sets the new frame. Main thread.
#include "platform/ui/UIView.h"

ui::CGPoint origin(const ui::UIView& view);
void setOrigin(ui::UIView& view, ui::CGPoint origin);
ui::CGSize size(const ui::UIView& view);
void setSize(ui::UIView& view, ui::CGSize size);
double x(const ui::UIView& view);
double left(const ui::UIView& view);
void setX(ui::UIView& view, double x);
void setLeft(ui::UIView& view, double left);
double y(const ui::UIView& view);
double top(const ui::UIView& view);
void setY(ui::UIView& view, double y);
void setTop(ui::UIView& view, double top);
double width(const ui::UIView& view);
void setWidth(ui::UIView& view, double width);
double height(const ui::UIView& view);
void setHeight(ui::UIView& view, double height);
// y + height; setting it moves the view (size unchanged).
double bottom(const ui::UIView& view);
void setBottom(ui::UIView& view, double bottom);
// x + width; setting it moves the view (size unchanged).
double right(const ui::UIView& view);
void setRight(ui::UIView& view, double right);
ui::CGPoint bottomLeft(const ui::UIView& view);
ui::CGPoint bottomRight(const ui::UIView& view);
ui::CGPoint topRight(const ui::UIView& view);
// Adds the point to the centre.
void moveBy(ui::UIView& view, ui::CGPoint delta);
// Multiplies width and height; the origin stays.
void scaleBy(ui::UIView& view, double factor);
// Shrinks the view proportionally into the size (never enlarges it); the origin stays.
void fitInSize(ui::UIView& view, ui::CGSize size);
