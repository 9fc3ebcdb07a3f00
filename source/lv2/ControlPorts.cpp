#include "ControlPorts.h"

#include "FactoryVoices.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace orx::lv2
{

namespace
{

// Plain decimals in the description, with the fewest digits that read back as the same float.
std::string number(float value)
{
    char text[48];
    for (int digits = 0; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof text, "%.*f", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value)
            break;
    }
    std::string s(text);
    // Turtle reads "3" as an integer and "3.0" as a decimal: every value here is a decimal.
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

void scalePoint(std::ostringstream& out, const char* label, float value, bool& first)
{
    out << (first ? "\t\tlv2:scalePoint [\n" : " , [\n") << "\t\t\trdfs:label \"" << label << "\" ;\n"
        << "\t\t\trdf:value " << number(value) << " ;\n\t\t]";
    first = false;
}

std::string portText(int port)
{
    const Param p = controlPortParameter(port);
    const auto& info = orx::info(p);
    std::ostringstream out;
    out << " , [\n\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << firstControlPort + static_cast<std::uint32_t>(port) << " ;\n"
        << "\t\tlv2:symbol \"" << info.id << "\" ;\n"
        << "\t\tlv2:name \"" << info.name << "\" ;\n"
        << "\t\tlv2:default " << number(portFromPlain(p, info.defaultValue)) << " ;\n"
        << "\t\tlv2:minimum " << number(portFromPlain(p, info.minimum)) << " ;\n"
        << "\t\tlv2:maximum " << number(portFromPlain(p, info.maximum)) << " ;\n";
    bool first = true;
    if (info.kind == ParamKind::choice)
    {
        out << "\t\tlv2:portProperty lv2:integer , lv2:enumeration"
            << (isAutomatable(p) ? "" : " , pprop:notAutomatic , pprop:expensive") << " ;\n";
        const auto label = [p](int step) {
            return p == Param::voice     ? voiceNames[static_cast<std::size_t>(step)]
                   : p == Param::quality ? qualityNames[static_cast<std::size_t>(step)]
                                         : cabinetNames[static_cast<std::size_t>(step)];
        };
        for (int step = static_cast<int>(info.minimum); step <= static_cast<int>(info.maximum); ++step)
            scalePoint(out, label(step), static_cast<float>(step), first);
        out << " ;\n";
    }
    else if (info.kind == ParamKind::toggle)
    {
        out << "\t\tlv2:portProperty lv2:toggled , lv2:integer ;\n";
    }
    else
    {
        if (info.offAtMinimum)
        {
            scalePoint(out, "Off", info.minimum, first);
            out << " ;\n";
        }
        const std::string unit = isPercent(p) ? "units:pc" : std::string(info.unit) == "Hz" ? "units:hz"
                                                          : std::string(info.unit).rfind("dB", 0) == 0 ? "units:db"
                                                                                                        : "";
        if (!unit.empty())
            out << "\t\tunits:unit " << unit << " ;\n";
    }
    out << "\t]";
    return out.str();
}

// Removes `name` (and the comma or line that joins it) from every list it appears in.
void removeFromList(std::string& text, const std::string& name)
{
    // First, within or ending a list; last, the only one left.
    for (const std::string& form : { "\t\t" + name + " ,\n", " ,\n\t\t" + name + " ;", " ,\n\t\t" + name + " .",
                                     "\t\t" + name + " ;\n" })
    {
        std::size_t at;
        while ((at = text.find(form)) != std::string::npos)
            text.replace(at, form.size(), form[0] == ' ' ? form.substr(form.size() - 1) : std::string());
    }
}

// Removes the block that describes a parameter as a patch property: from "plug:ID\n\ta lv2:Parameter"
// to the full stop that ends it.
void removeParameterBlock(std::string& text, const std::string& id)
{
    const std::string head = "plug:" + id + "\n\ta lv2:Parameter";
    const auto at = text.find(head);
    if (at == std::string::npos)
        return;
    auto end = text.find(" .\n", at);
    if (end == std::string::npos)
        return;
    end += 3;
    while (end < text.size() && text[end] == '\n')
        ++end;
    text.erase(at, end - at);
}

} // namespace

Param controlPortParameter(int port) noexcept
{
    return port >= 0 && port < numParameters ? static_cast<Param>(port) : Param::voice;
}

bool isPercent(Param p) noexcept
{
    const auto& info = orx::info(p);
    return info.kind == ParamKind::floating && info.minimum == 0.0f && info.maximum == 1.0f && info.unit[0] == '\0';
}

float plainFromPort(Param p, float portValue) noexcept
{
    return isPercent(p) ? portValue / 100.0f : portValue;
}

float portFromPlain(Param p, float plainValue) noexcept
{
    return isPercent(p) ? plainValue * 100.0f : plainValue;
}

std::string withControlPorts(const std::string& description)
{
    std::string text = description;

    // The ports go after the framework's last port, which closes the list of ports.
    const auto lastIndex = text.find("lv2:index " + std::to_string(firstControlPort - 1) + " ;");
    const auto close = lastIndex == std::string::npos ? std::string::npos : text.find("\n\t]", lastIndex);
    if (close == std::string::npos)
        return description;
    std::string ports;
    for (int port = 0; port < numControlPorts; ++port)
        ports += portText(port);
    text.insert(close + 3, ports);

    for (int port = 0; port < numControlPorts; ++port)
    {
        const std::string id = orx::info(controlPortParameter(port)).id;
        removeParameterBlock(text, id);
        removeFromList(text, "plug:" + id);
    }
    // The lists of patch properties are left empty: they go.
    for (const std::string list : { "\tpatch:writable\n", "\tpatch:readable\n" })
    {
        const auto at = text.find(list);
        if (at != std::string::npos)
            text.erase(at, list.size());
    }

    // The event ports may stay unconnected (the plug-in then runs on its own buffers): hosts that
    // know only audio and control ports (ecasound) load a plug-in only when it says so.
    for (const int port : { 3, 4 })
    {
        const std::string index = "\t\tlv2:index " + std::to_string(port) + " ;\n";
        const auto at = text.find(index);
        if (at == std::string::npos)
            return description;
        text.insert(at + index.size(), "\t\tlv2:portProperty lv2:connectionOptional ;\n");
    }

    // Nothing is required of a host: the plug-in brings its own map and block length.
    const std::string required = "\tlv2:requiredFeature\n\t\turid:map ,\n\t\topts:options ,\n\t\tbufs:boundedBlockLength ;\n";
    const std::string optional = "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ;\n";
    const auto requiredAt = text.find(required);
    const auto optionalAt = text.find(optional);
    if (requiredAt == std::string::npos || optionalAt == std::string::npos)
        return description;
    text.erase(requiredAt, required.size());
    text.replace(text.find(optional), optional.size(),
                 "\tlv2:optionalFeature\n\t\tlv2:hardRTCapable ,\n\t\turid:map ,\n\t\topts:options ,\n"
                 "\t\tbufs:boundedBlockLength ;\n");
    if (text.find("@prefix units:") == std::string::npos || text.find("@prefix rdf:") == std::string::npos)
        return description;
    return text;
}

std::string withPresetPortValues(const std::string& manifest, const std::string& pluginUri)
{
    std::string text = manifest;
    for (int voice = 0; voice < static_cast<int>(voiceNames.size()); ++voice)
    {
        const std::string head = "<" + pluginUri + ":preset" + std::to_string(voice + 1) + ">";
        const auto at = text.find(head);
        const auto state = at == std::string::npos ? std::string::npos : text.find("\tstate:state", at);
        if (state == std::string::npos)
            continue;
        std::ostringstream ports;
        ports << "\tlv2:port [\n\t\tlv2:symbol \"voice\" ;\n\t\tpset:value " << number(static_cast<float>(voice))
              << " ;\n\t]";
        for (const auto& row : factoryVoices)
            ports << " , [\n\t\tlv2:symbol \"" << orx::info(row.param).id << "\" ;\n\t\tpset:value "
                  << number(portFromPlain(row.param, row.values[static_cast<std::size_t>(voice)])) << " ;\n\t]";
        ports << " ;\n";
        text.insert(state, ports.str());
    }
    return text;
}

} // namespace orx::lv2
