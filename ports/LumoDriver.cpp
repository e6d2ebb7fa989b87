#include "ports/LumoDriver.h"

#include "lumo/lumo.h"

#include <dlfcn.h>

namespace mavo {
namespace {

class LoadedLumoDriver : public LumoDriver {
public:
    LoadedLumoDriver(void* handle, InitLumoDriverFunction init, GetLumoPortFunction get, SetLumoPortFunction set,
                     DeleteLumoPortFunction remove)
        : m_handle(handle), m_init(init), m_get(get), m_set(set), m_delete(remove)
    {
    }
    ~LoadedLumoDriver() override { dlclose(m_handle); }

    int InitLumoDriver(std::uintptr_t window) override { return m_init(window); }
    int GetLumoPort(int com, std::uint32_t* address, int* devicePort, int* notifyMode, int* keepAlive,
                    int* reserved) override
    {
        return m_get(com, address, devicePort, notifyMode, keepAlive, reserved);
    }
    int SetLumoPort(int com, std::uint32_t address, int devicePort, int notifyMode, int keepAlive, int reserved0,
                    int reserved1) override
    {
        return m_set(com, address, devicePort, notifyMode, keepAlive, reserved0, reserved1);
    }
    int DeleteLumoPort(int com) override { return m_delete(com); }

private:
    void* m_handle;
    InitLumoDriverFunction m_init;
    GetLumoPortFunction m_get;
    SetLumoPortFunction m_set;
    DeleteLumoPortFunction m_delete;
};

template <typename Function>
Function Find(void* handle, const char* name)
{
    return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

std::unique_ptr<LumoDriver> LoadLumoLibrary(const std::string& fileName)
{
    void* handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    const auto init = Find<InitLumoDriverFunction>(handle, "InitLumoDriver");
    const auto get = Find<GetLumoPortFunction>(handle, "GetLumoPort");
    const auto set = Find<SetLumoPortFunction>(handle, "SetLumoPort");
    const auto remove = Find<DeleteLumoPortFunction>(handle, "DeleteLumoPort");
    if (!init || !get || !set || !remove) {
        dlclose(handle);
        return nullptr;
    }
    return std::make_unique<LoadedLumoDriver>(handle, init, get, set, remove);
}

}  // namespace mavo
