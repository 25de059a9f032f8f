#include "storage/vdisk/virtual_disk.h"

#include "storage/vdisk/hds_reader.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/vdi_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "storage/vdisk/vmdk_reader.h"

namespace velm {

VirtualDiskReader& ReaderForType(char type) {
    switch (type) {
        case VirtualDiskQcow: return g_QcowReader;
        case VirtualDiskQed: return g_QedReader;
        case VirtualDiskParallels: return g_HdsReader;
        case VirtualDiskVdi: return g_VdiReader;
        case VirtualDiskVhd: return g_VhdReader;
        case VirtualDiskVhdx: return g_VhdxReader;
        default: return g_VmdkReader;
    }
}

bool ReaderTakesSectors(char type) {
    return type != VirtualDiskQcow && type != VirtualDiskQed && type != VirtualDiskParallels && type != VirtualDiskVdi;
}

}  // namespace velm
