#include "ports/LumoDriver.h"

#include "common/Substitute.h"
#include "lumo/lumo.h"
#include "res/Strings.h"

#include <dlfcn.h>

namespace mavo {
namespace {

class LoadedLumoDriver : public LumoDriver {
public:
    LoadedLumoDriver(void* handle, InitLumoDriverFunction init, GetLumoPortFunction get, SetLumoPortFunction set,
                     DeleteLumoPortFunction remove, GetLumoLinkStatesFunction links, GetLumoLastErrorFunction error,
                     GetLumoLastReasonFunction reason, GetLumoPortSettingsFunction getSettings,
                     SetLumoPortSettingsFunction setSettings)
        : m_handle(handle),
          m_init(init),
          m_get(get),
          m_set(set),
          m_delete(remove),
          m_links(links),
          m_error(error),
          m_reason(reason),
          m_getSettings(getSettings),
          m_setSettings(setSettings)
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
    std::optional<std::string> LinkStates() override { return m_links ? Text(m_links) : std::nullopt; }
    std::optional<std::string> PortSettings(int com) override
    {
        if (!m_getSettings)
            return std::nullopt;
        return Text([this, com](char* text, int size) { return m_getSettings(com, text, size); });
    }
    int SetPortSettings(int com, const std::string& text) override
    {
        return m_setSettings ? m_setSettings(com, text.c_str()) : LUMO_STORE_ERROR;
    }
    lumo::Reason LastReason() override
    {
        if (m_reason)
            return lumo::Decode(Text(m_reason).value_or(std::string()));
        // An older library words its reason itself, in English.
        return {m_error ? Text(m_error).value_or(std::string()) : std::string(), {}};
    }

private:
    void* m_handle;
    InitLumoDriverFunction m_init;
    GetLumoPortFunction m_get;
    SetLumoPortFunction m_set;
    DeleteLumoPortFunction m_delete;
    GetLumoLinkStatesFunction m_links;  // optional: an older library has no port service
    GetLumoLastErrorFunction m_error;   // optional: an older library gives no reasons
    GetLumoLastReasonFunction m_reason; // optional: an older library words them itself
    GetLumoPortSettingsFunction m_getSettings;  // optional: an older library leaves settings to lumod.conf
    SetLumoPortSettingsFunction m_setSettings;

    // A text the library hands out as its C calls do.
    template <typename Call>
    static std::optional<std::string> Text(Call call)
    {
        std::string text(4096, '\0');
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int length = call(text.data(), static_cast<int>(text.size()));
            if (length < 0)
                return std::nullopt;
            if (length < static_cast<int>(text.size())) {
                text.resize(static_cast<std::size_t>(length));
                return text;
            }
            text.resize(static_cast<std::size_t>(length) + 1024);  // it grew meanwhile: room to spare
        }
        return std::nullopt;
    }
};

// Gives null when the library has no such name. The cast checks nothing: Function must match the
// library's real signature.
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
    const auto links = Find<GetLumoLinkStatesFunction>(handle, "GetLumoLinkStates");
    const auto error = Find<GetLumoLastErrorFunction>(handle, "GetLumoLastError");
    const auto reason = Find<GetLumoLastReasonFunction>(handle, "GetLumoLastReason");
    const auto getSettings = Find<GetLumoPortSettingsFunction>(handle, "GetLumoPortSettings");
    const auto setSettings = Find<SetLumoPortSettingsFunction>(handle, "SetLumoPortSettings");
    return std::make_unique<LoadedLumoDriver>(handle, init, get, set, remove, links, error, reason, getSettings,
                                              setSettings);
}

// Without a reason the general failure text stands alone. A reason that reinstalling would not
// cure is shown by itself; otherwise the general text is joined with the reason.
std::string DriverInitFailureText(const lumo::Reason& reason)
{
    if (reason.Empty())
        return Tr(text::kDriverInitFailed);
    if (!lumo::ReinstallHelps(reason))
        return lumo::Worded(reason);
    return Substitute(Tr(text::kBecause), {Tr(text::kDriverInitFailed), lumo::Worded(reason)});
}

}  // namespace mavo
