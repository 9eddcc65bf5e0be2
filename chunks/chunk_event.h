// Event codes raised by the chunk library; the two event values are 0 in every event it raises.
#pragma once

#include <cstdint>

namespace ChunkEvent {
constexpr int32_t Loaded = 1000;           // a chunk's record has been read
constexpr int32_t Attached = 1006;         // an append linked the chunk into a tree
constexpr int32_t ChildrenRead = 1007;     // a legacy children section (or top-level list) has been read
constexpr int32_t AttachmentsRead = 1008;  // a "0200" attachments section has been read
}  // namespace ChunkEvent
