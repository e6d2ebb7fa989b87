#pragma once
// COMn is the system's own when the serial port ttyS(n-1) is backed by UART hardware: its
// <sysfs>/class/tty/ttyS(n-1)/type holds a non-zero port type (the kernel keeps placeholder
// ttyS devices of type 0 where there is none). <sysfs> is $LUMO_SYSFS_ROOT, else /sys.

namespace lumo {

bool TakenBySystem(int com);

}  // namespace lumo
