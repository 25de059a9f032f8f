#include "platform/layers/overlay.h"

#include "platform/layers/mount.h"

namespace velm {
namespace {

// A list of folders split at its colons; "\:" is a colon within a name and
// "\\" a backslash. "::" sets the data-only folders apart: no name is empty.
void SplitLayerList(const std::string& list, std::vector<std::string>& out) {
    std::string name;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '\\' && i + 1 < list.size()) {
            name.push_back(list[++i]);
        } else if (list[i] == ':') {
            if (!name.empty()) out.push_back(name);
            name.clear();
        } else {
            name.push_back(list[i]);
        }
    }
    if (!name.empty()) out.push_back(name);
}

}  // namespace

std::vector<std::string> OverlayLayerFolders(const std::string& superOptions) {
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= superOptions.size()) {
        size_t comma = superOptions.find(',', start);
        if (comma == std::string::npos) comma = superOptions.size();
        const std::string option = superOptions.substr(start, comma - start);
        start = comma + 1;
        const size_t equals = option.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = option.substr(0, equals);
        const std::string value = UnescapeMountText(option.substr(equals + 1));
        if (key == "upperdir" || key == "workdir" || key == "lowerdir+" || key == "datadir+") {
            if (!value.empty()) folders.push_back(value);
        } else if (key == "lowerdir" || key == "datadir") {
            SplitLayerList(value, folders);
        }
    }
    return folders;
}

}  // namespace velm
