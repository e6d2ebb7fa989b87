/* liblumo: the virtual serial port driver library. Maps COM numbers 1 to 256 to serial ports
 * of network device servers. Mappings live in one small text file, the store:
 *   $LUMO_STORE if set, else $XDG_STATE_HOME/lumo/ports, else ~/.local/state/lumo/ports.
 * Every change reaches the disk before its call returns, and changes from several programs
 * at once are serialised by an advisory lock on "<store>.lock".
 *
 * Ports taken by the system: COMn is taken when the serial port ttyS(n-1) is backed by UART
 * hardware, that is when <sysfs>/class/tty/ttyS(n-1)/type holds a non-zero port type (the
 * kernel keeps placeholder ttyS devices of type 0 where no hardware is). <sysfs> is
 * $LUMO_SYSFS_ROOT if set, else /sys. Such a COM number is never mapped. */
#ifndef LUMO_H
#define LUMO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUMO_API __attribute__((visibility("default")))

enum {
    LUMO_OK = 0,
    LUMO_NOT_MAPPED = -1,   /* GetLumoPort: the COM number is free */
    LUMO_BAD_ARGUMENT = -2, /* a COM number outside 1 to 256 */
    LUMO_SYSTEM_PORT = -3,  /* the COM number is taken by the system */
    LUMO_STORE_ERROR = -4   /* the store cannot be read, parsed or written; it is left as it was */
};

/* Makes the store ready, creating it when absent. Non-zero on success; zero when the store
 * cannot be created or does not parse. The window handle is accepted and not used. */
LUMO_API int InitLumoDriver(uintptr_t window);

/* LUMO_OK with the mapping in the outputs (address in network byte order); otherwise the
 * outputs are untouched. The last output is reserved and set to 0. */
LUMO_API int GetLumoPort(int com, uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive,
                         int* reserved);

/* Maps a COM number; address in network byte order. The last two arguments are reserved
 * (callers pass 0 and 1) and not stored. */
LUMO_API int SetLumoPort(int com, uint32_t address, int devicePort, int notifyMode, int keepAlive, int reserved0,
                         int reserved1);

/* Removes a COM number's mapping; LUMO_OK also when it had none. */
LUMO_API int DeleteLumoPort(int com);

typedef int (*InitLumoDriverFunction)(uintptr_t);
typedef int (*GetLumoPortFunction)(int, uint32_t*, int*, int*, int*, int*);
typedef int (*SetLumoPortFunction)(int, uint32_t, int, int, int, int, int);
typedef int (*DeleteLumoPortFunction)(int);

#ifdef __cplusplus
}
#endif

#endif
