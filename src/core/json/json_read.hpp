// Typed reading of the system's documents, each read straight from its text
// or from a value buffered first:
//   member_read.hpp   the values members hold, and whole documents of them
//   record_read.hpp   records, through a table of their fields
//   choice_read.hpp   values of one of several kinds
//   reading_place.hpp the place being read, and the documents Python hands in
#pragma once

#include "core/json/choice_read.hpp"
#include "core/json/member_read.hpp"
#include "core/json/reading_place.hpp"
#include "core/json/record_read.hpp"
