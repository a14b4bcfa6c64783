// What every import page shares: the translator handed to the domain checks, and the
// words for a refused file or token.
#pragma once

#include <string>

#include "app/context.h"
#include "imports/opening_stock.h"
#include "imports/tokens.h"
#include "imports/workbook_read.h"

namespace qm::imports {

Tr translator(const app::Ctx& ctx);

// Why the file could not be read, for the page.
std::string read_error_text(const ReadError& e, const Tr& t);

// Why a confirmation was refused; `prefix` names the import's table ("oimp", "cimp", ...),
// whose "<prefix>.e_token" is its own "already submitted or expired" text.
std::string token_fault_text(TokenFault f, const std::string& prefix, const Tr& t);

}  // namespace qm::imports
