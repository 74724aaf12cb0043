#include "app/SettingsTable.h"

#include "platform/Text8.h"

#include <algorithm>

namespace Settings {

const Setting *forWidget(std::string_view objectName)
{
    for (const Setting &setting : Table)
        if (setting.widget && objectName == setting.widget)
            return &setting;
    return nullptr;
}

std::optional<Value> defaultValue(const Setting &setting)
{
    const Default &d = setting.byDefault;
    switch (d.kind) {
    case Default::Kind::Text: return Value(QString::fromLatin1(d.text));
    case Default::Kind::Number: return Value(d.number);
    case Default::Kind::Truth: return Value(d.truth);
    case Default::Kind::Computed: return Value(d.computed());
    case Default::Kind::None:
    case Default::Kind::Described: break;
    }
    return std::nullopt;
}

void Values::set(const Setting &setting, Value value)
{
    const auto held = std::find_if(Held.begin(), Held.end(), [&](const auto &h) { return h.first == &setting; });
    if (held != Held.end())
        held->second = std::move(value);
    else
        Held.emplace_back(&setting, std::move(value));
}

void Values::remove(const Setting &setting)
{
    std::erase_if(Held, [&](const auto &h) { return h.first == &setting; });
}

const Value *Values::find(const Setting &setting) const
{
    const auto held = std::find_if(Held.begin(), Held.end(), [&](const auto &h) { return h.first == &setting; });
    return held == Held.end() ? nullptr : &held->second;
}

namespace {

template <typename T>
std::optional<T> get(const Values &values, const Setting &setting)
{
    const Value *value = values.find(setting);
    if (!value || !std::holds_alternative<T>(*value))
        return std::nullopt;
    return std::get<T>(*value);
}

} // namespace

std::optional<QString> Values::text(const Setting &setting) const
{
    return get<QString>(*this, setting);
}

std::optional<int> Values::number(const Setting &setting) const
{
    return get<int>(*this, setting);
}

std::optional<bool> Values::truth(const Setting &setting) const
{
    return get<bool>(*this, setting);
}

void fillPublisherFields(const Values &values, Publisher::Fields &fields)
{
    for (const Setting &setting : Table) {
        const Value *value = values.find(setting);
        if (!value)
            continue;
        std::visit(
            [&](auto member) {
                using Member = decltype(member);
                if constexpr (std::is_same_v<Member, std::string Publisher::Fields::*>) {
                    if (const auto *text = std::get_if<QString>(value))
                        fields.*member = toText8(*text);
                } else if constexpr (std::is_same_v<Member, int Publisher::Fields::*>) {
                    if (const auto *number = std::get_if<int>(value))
                        fields.*member = *number;
                } else if constexpr (std::is_same_v<Member, bool Publisher::Fields::*>) {
                    if (const auto *truth = std::get_if<bool>(value))
                        fields.*member = *truth;
                } else if constexpr (std::is_same_v<Member, UploadProtocol Publisher::Fields::*>) {
                    if (const auto *name = std::get_if<QString>(value))
                        if (const auto protocol = Protocols::fromName(name->toStdString()))
                            fields.*member = *protocol;
                }
            },
            setting.publishes);
    }
}

} // namespace Settings
