/*
 * Holds the built-in chart of accounts as a constant table and copies chosen entries into the
 * database's coa table. Lookups by code go through find, and ensure_accounts uses it to fill in
 * rows that are missing. The constant table is never changed at run time, so it can be read from
 * several threads.
 */
#include "storage/chart.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "storage/db.h"

namespace qm::storage::chart {

namespace {

// Each entry gives the code, English name, type, parent code, and the Turkmen and Russian names.
// An empty parent marks a top-level account, and empty translations mean none is given here.
// Parents stand before their children, which matters to code that inserts the entries in this
// order.
constexpr Account kAccounts[] = {
    {kCash, "Cash & equivalents", "Asset", {}, "Nagt we ekwiwalentler", "Касса и эквиваленты"},
    {kBank, "Bank accounts", "Asset", {}, "Bank hasaplary", "Банковские счета"},
    {kReceivable, "Accounts receivable", "Asset", {}, "Algylar (AR)", "Дебиторская задолженность"},
    {kEmployeeAdvances, "Employee advances", "Asset", {}, "Işgär awanslary", "Авансы сотрудникам"},
    {kInventory, "Inventory at cost (FIFO)", "Asset", {}, "Ammar bahasy (FIFO)", "Запасы (FIFO)"},
    {kPayable, "Accounts payable", "Liability", {}, "Bergiler (AP)", "Кредиторская задолженность"},
    {kCustomerAdvances, "Customer advances", "Liability", {}, {}, {}},
    {kTipsPayable, "Tips payable", "Liability", {}, {}, {}},
    {kConsumedNotPurchased, "Goods consumed not yet purchased", "Liability", {}, {}, {}},
    {kCapital, "Shareholders' capital", "Equity", {}, "Paýdarlaryň maýasy", "Капитал акционеров"},
    {kRetainedEarnings,
     "Retained earnings",
     "Equity",
     {},
     "Saklanan girdeji",
     "Нераспределённая прибыль"},
    {kPriorPeriodAdjustment,
     "Prior-period equity adjustment",
     "Equity",
     {},
     "Öňki döwür düzeltmesi",
     "Корректировка прошлых периодов"},
    {kSalesRevenue, "Sales revenue", "Income", {}, "Satuw girdejisi", "Выручка от продаж"},
    {kServiceRevenue, "Service revenue", "Income", {}, "Hyzmat girdejisi", "Выручка от услуг"},
    {kCostOfGoodsSold,
     "Cost of goods sold",
     "Expense",
     {},
     "Satylanaryň özüne düşen bahasy",
     "Себестоимость продаж"},
    {kInventoryAdjustment,
     "Inventory adjustment (shrinkage/surplus)",
     "Expense",
     kCostOfGoodsSold,
     {},
     {}},
    {kDirectCost, "Direct cost of goods (non-inventory)", "Expense", kCostOfGoodsSold, {}, {}},
    {kOperatingExpenses,
     "Operating expenses",
     "Expense",
     {},
     "Operasion çykdajylar",
     "Операционные расходы"},
    {kSalaries, "Salaries", "Expense", kOperatingExpenses, "Aýlyk", "Зарплата"},
    {kBonuses, "Bonuses", "Expense", kOperatingExpenses, "Bonuslar", "Бонусы"},
    {kRent, "Rent", "Expense", kOperatingExpenses, "Kärende", "Аренда"},
    {kUtilities, "Utilities", "Expense", kOperatingExpenses, "Kommunal hyzmatlar",
     "Коммунальные услуги"},
    {kTransport, "Transport & logistics", "Expense", kOperatingExpenses, "Transport we logistika",
     "Транспорт и логистика"},
    {kServicesPurchased, "Services purchased", "Expense", kOperatingExpenses,
     "Satyn alnan hyzmatlar", "Закупленные услуги"},
    {kOfficeSupplies, "Office supplies", "Expense", kOperatingExpenses, "Ofis enjamlary",
     "Канцтовары"},
    {kMarketing, "Marketing & advertising", "Expense", kOperatingExpenses, "Marketing we mahabat",
     "Маркетинг и реклама"},
    {kBankFees, "Bank fees", "Expense", kOperatingExpenses, "Bank tölegleri",
     "Банковские комиссии"},
    {kOtherExpenses, "Other expenses", "Expense", kOperatingExpenses, "Beýleki çykdajylar",
     "Прочие расходы"},
    {kFxGainLoss,
     "Foreign exchange gain/loss",
     "Income",
     {},
     "Walýuta hümmeti boýunça girdeji/zyýan",
     "Курсовые разницы"},
    {kSuspense,
     "Migration suspense",
     "Equity",
     {},
     "Migrasiýa kömekçi hasaby",
     "Миграционный временный счёт"},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const Account> accounts() {
    return kAccounts;
}

// A linear search over a few dozen entries. The pointer leads into the constant table, so the
// caller must not free it; an unknown code gives nullptr.
const Account* find(std::string_view code) {
    auto it = std::find_if(std::begin(kAccounts), std::end(kAccounts),
                           [&](const Account& a) { return a.code == code; });
    return it == std::end(kAccounts) ? nullptr : &*it;
}

// Adds only the codes listed: a parent account is not brought in with its child, so a caller that
// needs both must name both. No transaction is opened here.
void ensure_accounts(Db& c, std::initializer_list<std::string_view> codes) {
    for (auto code : codes) {
        const Account* a = find(code);
        // A code outside the chart is a programming error. Codes earlier in the list have already
        // been handled when this throws.
        if (!a) throw std::invalid_argument("no account " + std::string(code) + " in the chart");
        // An existing row is left as it is, including a changed name or an inactive flag.
        if (c.scalar_i64("SELECT 1 FROM coa WHERE code = ?", a->code)) continue;
        // OR IGNORE covers a row that another connection adds between the check and this insert.
        c.run(
            "INSERT OR IGNORE INTO coa(code, name, type, parent_code, active) "
            "VALUES(?, ?, ?, ?, 1)",
            a->code, a->name, a->type,
            a->parent.empty() ? std::nullopt : std::optional<std::string_view>(a->parent));
    }
}

}  // namespace qm::storage::chart
