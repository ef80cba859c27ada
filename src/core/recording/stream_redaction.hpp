// Keeping a credential out of a recorded event stream when the service sent
// it in pieces (a key the model writes across two text deltas). Not the
// redaction of whole credentials inside one event: CredentialMatcher does
// that over any text.
#pragma once

#include <string>

#include "core/redaction/credential_matcher.hpp"

namespace drelvo::core {

// In the server-sent events of `body`, the strings found at the same place
// of the events' JSON (a choice's content deltas, a block's text, a tool
// call's argument pieces) are joined in order; a credential found in such a
// joined text is taken out of every piece that holds part of it, the first
// piece getting the replacement, and those events are written again. `cut`
// says the body is the beginning of a longer one, so that a credential's
// beginning at the end of a joined text that reaches the last event is taken
// out too. True when something changed.
bool redact_joined_event_text(std::string& body, const CredentialMatcher& matcher, bool cut);

}  // namespace drelvo::core
