/* liblumo: the virtual serial port driver library. Maps COM numbers 1 to 256 to serial ports
 * of network device servers. Mappings live in one small text file, the store:
 *   $LUMO_STORE if set, else $XDG_STATE_HOME/lumo/ports, else ~/.local/state/lumo/ports.
 * Every change reaches the disk before its call returns, and changes from several programs
 * at once are serialised by an advisory lock on "<store>.lock".
 *
 * The port service lumod makes every mapped COM port a serial port that programs open, at
 * $LUMO_RUN_DIR/COMn (by default $XDG_RUNTIME_DIR/lumo/COMn); InitLumoDriver starts it when
 * none runs and answers non-zero only once it does. It follows every change to the store.
 *
 * The machine's ports: where the machine's service is installed (its store
 * /var/lib/mavo-config/ports or its system unit lumod.service exists) or answers, and
 * LUMO_SCOPE does not say user, every program acts on the machine's ports through it.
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
    LUMO_BAD_ARGUMENT = -2, /* a COM number outside 1 to 256, or a setting the service refuses */
    LUMO_SYSTEM_PORT = -3,  /* the COM number is taken by the system */
    LUMO_STORE_ERROR = -4,  /* the store cannot be read, parsed or written; it is left as it was */
    LUMO_ACCESS_DENIED = -5 /* the port service refused the change to this caller */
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

/* The port service's link state of every mapped port, one line a port:
 *   COM5 state=rfc2217 device=192.168.1.10:4002 path=/run/user/1000/lumo/COM5 to_device=N
 *        from_device=N line=0x00 modem=0x00 [error_time=... error=TEXT TO THE END OF THE LINE]
 * state is no-application, connecting, negotiating, rfc2217, telnet, raw or unreachable.
 * The text is written to `text` with a terminating NUL and its length answered; -1 when no
 * service answers. An answer of `size` or more means `text` is too small: nothing was
 * written, and that many bytes are needed. */
LUMO_API int GetLumoLinkStates(char* text, int size);

/* A mapped port's settings in force (lumod.conf's per-port keys without the "COMn." prefix:
 * protocol, format, hold, closing_wait, tls, tls_pin, tls_ca, tls_name, tls_cert, tls_key,
 * port_kind, and any other per-port key lumod.conf has), one line each:
 *   key<TAB>value<TAB>origin     origin: default, lumod.conf or service
 * written to `text` as GetLumoLinkStates writes its own; -1 when no service answers
 * (GetLumoLastError then says why). */
LUMO_API int GetLumoPortSettings(int com, char* text, int size);

/* Changes some of a port's settings, applied by the port service at once: `text` holds lines
 * "key = value" (the same keys; an empty value gives the key back to lumod.conf or the
 * default). Checked whole: LUMO_OK once the service has applied every line; otherwise nothing
 * changed, and GetLumoLastError/GetLumoLastReason say why (which line, what is wrong). */
LUMO_API int SetLumoPortSettings(int com, const char* text);

/* Why the last call of this thread failed, in words for people (English): the text is written
 * to `text` as GetLumoLinkStates writes its own; an empty text when the last call succeeded.
 * Every failure has its reason. For the machine's ports (see above), InitLumoDriver succeeds
 * while the machine's service is stopped, and each change is then refused (LUMO_STORE_ERROR)
 * with the reason, nothing written anywhere. */
LUMO_API int GetLumoLastError(char* text, int size);

/* The same reason for a program to word in its user's language: the program's own text for it
 * (with %1, %2 ... in it) and each argument, each after a unit separator (0x1F), written as
 * GetLumoLastError writes its text. */
LUMO_API int GetLumoLastReason(char* text, int size);

typedef int (*InitLumoDriverFunction)(uintptr_t);
typedef int (*GetLumoPortFunction)(int, uint32_t*, int*, int*, int*, int*);
typedef int (*SetLumoPortFunction)(int, uint32_t, int, int, int, int, int);
typedef int (*DeleteLumoPortFunction)(int);
typedef int (*GetLumoLinkStatesFunction)(char*, int);
typedef int (*GetLumoPortSettingsFunction)(int, char*, int);
typedef int (*SetLumoPortSettingsFunction)(int, const char*);
typedef int (*GetLumoLastErrorFunction)(char*, int);
typedef int (*GetLumoLastReasonFunction)(char*, int);

#ifdef __cplusplus
}
#endif

#endif
