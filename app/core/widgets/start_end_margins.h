#pragma once

class QLayout;
class QWidget;

// Qt mirrors a layout's items in right to left but not its contents margins: these margins
// stand on the reading direction's start and end sides of `owner` (the widget the layout
// lays out), and move over when its direction changes.
void setStartEndMargins(QWidget* owner, QLayout* layout, int start, int top, int end, int bottom);
