#pragma once
// The link at which programs open a port (/run/lumo/COMn), whatever the port's kind: made
// beside its final name and renamed into place, so that a program never finds a half-made
// link and nothing is followed through one someone else made; removed with its port only
// while it is still the one made here.

#include <string>

namespace lumo {

class PortLinkFile {
public:
    PortLinkFile() = default;
    ~PortLinkFile();
    PortLinkFile(const PortLinkFile&) = delete;
    PortLinkFile& operator=(const PortLinkFile&) = delete;

    // Puts a link to `target` at `path`. False with the reason.
    bool Place(const std::string& path, const std::string& target, std::string& error);

private:
    std::string m_path;
    std::string m_target;
};

}  // namespace lumo
