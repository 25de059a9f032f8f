#pragma once
// The folders an overlay is made of, as its options in the mount table name
// them: the upper and work folders a write lands in and every lower folder
// (data-only ones too) that its files are read from and copied up from. And
// which file of those folders a file seen through the overlay is: the upper
// folder's where it was copied up (or made there), else the top lower
// folder's that holds it, with whiteouts and opaque folders as the kernel
// reads them.
#include <string>
#include <vector>

#include "platform/file.h"

namespace velm {

// superOptions: the options field of its mount-table line, as escaped there.
std::vector<std::string> OverlayLayerFolders(const std::string& superOptions);

// An overlay's layers, top first: its upper folder (none on a read-only
// overlay) and its lower folders (the data-only ones, which no name is
// looked up in, left out), with what its options say of its marks.
struct OverlayLayers {
    std::string upper;
    std::vector<std::string> lower;
    bool userMarks = false;  // "userxattr": its marks are "user.overlay.*", else "trusted.overlay.*"
    bool metacopy = false;   // an upper file may hold only metadata, its data kept in a lower folder
};
OverlayLayers ParseOverlayLayers(const std::string& superOptions);

// The layer file of a file an overlay shows at name (from the overlay's
// root, "/" first), whose stat the overlay gives as seen; or why it cannot
// be told: a whiteout or a name in none of the folders (the overlay has
// changed since), a folder moved on the overlay (its lower folder named by a
// mark), a file whose data another layer keeps (metacopy), marks that cannot
// be read without the right to (trusted.* needs CAP_SYS_ADMIN), or a layer
// file whose numbers contradict the kernel's own rule for st_ino.
struct OverlayFile {
    bool told = false;
    FileIdentity file;
    std::string path;  // the layer file's path
    std::string why;
};
OverlayFile OverlayLayerFile(const OverlayLayers& layers, uint64_t overlayDevice, const std::string& name,
                             const FileIdentity& seen);

// The layer folders an overlay's folder at name merges: the upper one and
// each lower one down to an opaque one (none where it cannot be told).
std::vector<FileIdentity> OverlayLayerFolderIdentities(const OverlayLayers& layers, const std::string& name);

}  // namespace velm
