// One row of a record table: name, FieldID, member count and wire size.
#pragma once

#include <ostream>
#include <string>

namespace record_test {

struct TRecordRow {
    std::string name;
    unsigned fieldId;
    int memberCount;
    int wireSize;
    bool operator==(const TRecordRow& o) const {
        return name == o.name && fieldId == o.fieldId && memberCount == o.memberCount &&
               wireSize == o.wireSize;
    }
};

inline std::ostream& operator<<(std::ostream& os, const TRecordRow& r) {
    return os << r.name << " 0x" << std::hex << r.fieldId << std::dec << " members "
              << r.memberCount << " wire " << r.wireSize;
}

} // namespace record_test
