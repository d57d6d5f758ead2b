// The port and UART headers stand alone.
#include "mordax/comm/port.h"
#include "platform/serial/line_backend.h"
#include "platform/serial/pc_hardware.h"
#include "mordax/comm/uart.h"
