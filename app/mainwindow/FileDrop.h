// A file dropped on the main window: one account file (.qorconfig) is imported, one certificate (.crt,
// .cer) offered for trust, one picture (.png, .jpg, .bmp) becomes the display's background. The whole window
// takes them (its frame accepts drops that no child takes); the display panel takes them alike. Main thread
// only.
#pragma once

#include <QString>

class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace filedrop {

// The one file of a drag that the window takes (by its exact, case-sensitive suffix); empty otherwise.
QString draggedFile(const QMimeData* data);
// Accepts an entering or moving drag as a copy when it carries such a file, else ignores it.
void acceptDrag(QDragMoveEvent* event);
// Takes the dropped file through the hub; ignores a drop of anything else.
void takeDrop(QDropEvent* event);

}  // namespace filedrop
