// The import templates, in the house style: the columns to fill (required ones marked
// "★ "), the instructions sheet and the reference lists of what the shop already has, in
// the language of the person who downloads it.
#pragma once

#include <string>

#include "imports/contacts.h"
#include "imports/opening_stock.h"
#include "storage/db.h"

namespace qm::imports {

// The opening stock template's bytes for the language `lang` ("tk", "ru", else English).
std::string opening_stock_template(storage::Db& c, const std::string& lang, const Tr& t);

}  // namespace qm::imports

namespace qm::imports {

// The contacts template's bytes: the sheet "Contacts" in the language `lang`, two example
// rows, and the instructions.
std::string contacts_template(const std::string& lang, const Tr& t);

}  // namespace qm::imports
