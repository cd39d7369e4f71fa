// Special members of the exported records. They are defined here, out of line, so that they are
// exported from the library and so that no record gets an implicit move: a moved-from value is
// copied, which keeps the records identical for every caller.

#include "Velorin/Elements.h"
#include "Velorin/EndpointInfo.h"
#include "Velorin/EngineConfiguration.h"
#include "Velorin/Enumerator.h"
#include "Velorin/FactoryConfiguration.h"
#include "Velorin/LoggerConfiguration.h"
#include "Velorin/TypeInfo.h"
#include "Velorin/UnionMemberInfo.h"

#define VT_DEFINE_RECORD_MEMBERS(Record)                    \
    Record::Record() = default;                             \
    Record::Record(const Record&) = default;                \
    Record& Record::operator=(const Record&) = default;     \
    Record::~Record() = default;

namespace Velorin {

VT_DEFINE_RECORD_MEMBERS(LoggerConfiguration)
VT_DEFINE_RECORD_MEMBERS(FactoryConfiguration)
VT_DEFINE_RECORD_MEMBERS(EngineConfiguration)
VT_DEFINE_RECORD_MEMBERS(TypeBasicInfo)
VT_DEFINE_RECORD_MEMBERS(TypeInfo)
VT_DEFINE_RECORD_MEMBERS(UnionMemberInfo)
VT_DEFINE_RECORD_MEMBERS(Enumerator)
VT_DEFINE_RECORD_MEMBERS(EndpointInfo)
VT_DEFINE_RECORD_MEMBERS(WriterInfo)
VT_DEFINE_RECORD_MEMBERS(ReaderInfo)
VT_DEFINE_RECORD_MEMBERS(Element)
VT_DEFINE_RECORD_MEMBERS(StructureElement)
VT_DEFINE_RECORD_MEMBERS(StringElement)
VT_DEFINE_RECORD_MEMBERS(UnionElement)
VT_DEFINE_RECORD_MEMBERS(EnumElement)
VT_DEFINE_RECORD_MEMBERS(CollectionElement)

}  // namespace Velorin
