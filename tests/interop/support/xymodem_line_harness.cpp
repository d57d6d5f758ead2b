// The protocol tests' line harness, built into the interop tests as well.
#include "mordax/xfer/support/line_harness.cpp"
