// The port and UART headers stand alone.
#include "mordax/comm/port.h"
#include "mordax/comm/line_backend.h"
#include "mordax/comm/pc_hardware.h"
#include "mordax/comm/uart.h"
