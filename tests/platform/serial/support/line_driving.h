// A test in the place of the UART on a real line backend: what the far side
// sends until a text shows, and text typed into the line.
#pragma once
#include <string>

#include "platform/serial/line_backend.h"

namespace line_driving {

// Pumps the line (its descriptors, deadlines and Service) and reads until
// text has come or ms have passed; what came.
std::string ReadUntil(LineBackend& line, const std::string& text, int ms = 10000);
// Writes all of text as the line takes it (bounded, about five seconds).
void Type(LineBackend& line, const std::string& text);

}  // namespace line_driving
