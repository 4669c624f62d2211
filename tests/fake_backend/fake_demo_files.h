#pragma once

#include <QByteArray>

// Small real files for the demo's attachments, made when the back-end starts (nothing is
// downloaded or stored in the checkout).
namespace FakeDemoFiles {
// A 320 x 200 colour gradient as a PNG.
QByteArray picture();
// A one-page PDF with one line of text.
QByteArray document();
// Two seconds of a soft 440 Hz tone as 16-bit mono WAV.
QByteArray tone();
}  // namespace FakeDemoFiles
