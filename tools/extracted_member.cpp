/*
 * Makes members on the heap; null when memory runs out.
 */
#include "tools/extracted_member.h"

#include <new>

Chunk* ExtractedMember::create() { return new (std::nothrow) ExtractedMember; }
