#pragma once
// The folders an overlay is made of, as its options in the mount table name
// them: the upper and work folders a write lands in and every lower folder
// (data-only ones too) that its files are read from and copied up from.
#include <string>
#include <vector>

namespace velm {

// superOptions: the options field of its mount-table line, as escaped there.
std::vector<std::string> OverlayLayerFolders(const std::string& superOptions);

}  // namespace velm
