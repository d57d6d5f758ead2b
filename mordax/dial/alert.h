// The alert tones that call the operator back to the machine (after an
// unattended redial, at the end of a transfer, when a host caller pages).
#pragma once

// Up to nine rounds of four falling tones, stopped by a key or a mouse
// button; nothing when enabled is false (the "/NOALERT" switch).
void Alert(bool enabled);
