/*
 * Answers from one small sysfs file whether the system holds a COM number; COM5 asks about ttyS4,
 * and a file that is missing or unreadable means no.
 */
#include "lumo/SystemPorts.h"

#include "lumo/SmallFiles.h"

#include <cstdlib>
#include <string>

namespace lumo {

bool TakenBySystem(int com)
{
    const char* root = std::getenv("LUMO_SYSFS_ROOT");
    const std::string path =
        std::string(root && *root ? root : "/sys") + "/class/tty/ttyS" + std::to_string(com - 1) + "/type";
    std::string text;
    if (ReadSmallFile(path, text, nullptr) != ReadResult::Read)
        return false;
    return std::atoi(text.c_str()) != 0;
}

}  // namespace lumo
