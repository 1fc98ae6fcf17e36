// Why a mapping profile document, a bank link or an event type could not be read: one sentence naming
// the offending member by its path from the document's top (oscBankOrvikMappingsByTrackIndex.2.id) and
// the fault. It has no final full stop, so callers can embed it in a sentence of their own.
#pragma once

#include <stdexcept>

class MappingDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
