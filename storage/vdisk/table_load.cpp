/*
 * Turns a LoadTable result into the phrase a refusal appends after the table's name. Loaded gives
 * an empty string, and a value outside the listed cases gets a generic phrase.
 */
#include "storage/vdisk/table_load.h"

namespace velm {

std::string TableLoadFailure(TableLoad result) {
    switch (result) {
        case TableLoad::Loaded: return {};
        case TableLoad::TooLarge:
            return " is more than the " + std::to_string(kMaxLoadedTableBytes >> 20) + " MiB a table may take";
        case TableLoad::OutsideTheFile: return " lies outside the file";
        case TableLoad::Unreadable: return " cannot be read";
        case TableLoad::NoMemory: return " cannot be allocated";
    }
    return " cannot be loaded";
}

}  // namespace velm
