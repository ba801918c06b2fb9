#include "tools/clsSedBox.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "core/clsExt.h"
#include "tools/ToolConstants.h"

namespace {

constexpr int kDecimals = 3;

// Adds one unit in the last place of a string of decimal digits; true when
// the carry runs out of the front (all nines).
bool IncrementDigits(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

}  // namespace

std::string clsSedBox::FormatAmount(double amount) {
    if (!std::isfinite(amount)) return std::isnan(amount) ? "NaN" : (amount > 0 ? "Infinity" : "-Infinity");

    // The shortest decimal form that reads back as the amount, in scientific
    // notation: digits d.ddd and a decimal exponent. Rounding is done on these
    // decimal digits, so 0.0005 is a true half and goes to the even 0.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(amount), std::chars_format::scientific);
    if (res.ec != std::errc()) return "0";
    const std::string text(buf, res.ptr);
    const size_t ePos = text.find('e');
    std::string digits;
    for (size_t i = 0; i < ePos; ++i) {
        if (text[i] != '.') digits += text[i];
    }
    const int exponent = std::atoi(text.c_str() + ePos + 1);

    // value = 0.<digits> * 10^(exponent + 1): intDigits digits stand before the point.
    int intDigits = exponent + 1;
    if (intDigits < 0) {
        digits.insert(0, static_cast<size_t>(-intDigits), '0');
        intDigits = 0;
    }
    const size_t keep = static_cast<size_t>(intDigits + kDecimals);
    if (digits.size() < keep) digits.append(keep - digits.size(), '0');

    // Round to the kept digits, halves to the even digit.
    if (digits.size() > keep) {
        const std::string rest = digits.substr(keep);
        digits.resize(keep);
        const bool above =
            rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
        const bool half = rest[0] == '5' && !above;
        const bool lastOdd = !digits.empty() && (digits.back() - '0') % 2 == 1;
        if (above || (half && lastOdd)) {
            if (digits.empty() || IncrementDigits(digits)) {
                digits.insert(0, 1, '1');
                ++intDigits;
            }
        }
    }

    std::string whole = digits.substr(0, static_cast<size_t>(intDigits));
    std::string fraction = digits.substr(static_cast<size_t>(intDigits));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty()) whole = "0";
    fraction.erase(fraction.find_last_not_of('0') + 1);

    std::string out = whole;
    if (!fraction.empty()) out += "." + fraction;
    if (std::signbit(amount) && out != "0") out.insert(0, 1, '-');
    return out;
}

clsSedBox::clsSedBox()
    : host::BaseCommand({"TotalSedBox", "SedBox", "", "Display Total Sediment", "", tools::kCategory}) {}

clsSedBox::~clsSedBox() {
    m_showConnection.disconnect();
    m_stopConnection.disconnect();
    m_pApp = nullptr;
}

bool clsSedBox::Enabled() { return m_pExt && m_pExt->IsStarted() && m_pExt->IsAnalyzed(); }

void clsSedBox::OnCreate(host::IApplication* hook) {
    m_pApp = hook;
    m_pExt = clsExt::Find(hook);
    if (!m_pExt) return;
    m_showConnection = m_pExt->ShowSediment.connect([this](double& amount) { m_pExt_ShowSediment(amount); });
    m_stopConnection = m_pExt->IsStopping.connect([this] { m_pExt_IsStopping(); });
}

bool clsSedBox::OnDrop(host::CommandBarType barType) { return barType == host::CommandBarType::ToolBar; }

void clsSedBox::OnFocus(host::ICompletionNotify& complete) { complete.SetComplete(); }

void clsSedBox::m_pExt_ShowSediment(double& amount) { m_frmTotSed.tboTotSed.SetText(FormatAmount(amount)); }

void clsSedBox::m_pExt_IsStopping() { m_frmTotSed.tboTotSed.SetText(""); }
