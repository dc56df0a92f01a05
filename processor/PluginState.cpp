// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in state: the parameter tree as binary XML, with the edit buffer
// (the voice being edited, as it will play) as 64 hexadecimal digits.
#include "PluginProcessor.h"
#include "RomBanks.h"

#include <cmath>
#include <string_view>

namespace
{

const juce::Identifier editBufferId ("editBuffer");

// Whether the framework's XML reader can be trusted with a state's text. It
// runs past the end of text that is not valid UTF-8, and it never returns
// from a processing instruction followed by text inside an element. The
// states this processor writes hold no processing instruction but the
// leading header, so any later "<?" is refused.
bool isReadableStateText (const char* text, int length)
{
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return false;

    const std::string_view all (text, (size_t) length);
    const auto body = all.rfind ("<?xml", 0) == 0 ? all.find ("?>") : 0;
    return all.find ("<?", body) == std::string_view::npos; // from npos, finds nothing
}

} // namespace

// The parameter tree a restore hands to the framework: one PARAM child with
// an id and a value for each parameter the state names, as the framework
// would apply them (a later child for the same id wins). Whatever else a
// damaged state holds (unknown elements, repeated attributes) stays out, so
// it is neither kept nor written back by the next save. A value that is not
// finite as the framework reads it ("nan", "inf", "1e39") counts as missing,
// so the parameter takes its default: the framework would store it as it
// came, and a float parameter would then hold NaN.
juce::ValueTree PluginProcessor::canonicalParameterTree (const juce::ValueTree& incoming) const
{
    static const juce::Identifier paramType ("PARAM"), idKey ("id"), valueKey ("value");

    juce::ValueTree tree (parameters.state.getType());
    tree.setProperty (editBufferId, incoming.getProperty (editBufferId), nullptr);

    for (const auto& child : incoming)
    {
        const auto id = child.getProperty (idKey).toString();
        if (! child.hasType (paramType) || parameters.getParameter (id) == nullptr)
            continue;

        const juce::ValueTree param (paramType, { { idKey, id }, { valueKey, child.getProperty (valueKey) } });
        if (auto earlier = tree.getChildWithProperty (idKey, id); earlier.isValid())
            tree.removeChild (earlier, nullptr);
        if (child.hasProperty (valueKey) && std::isfinite ((float) child.getProperty (valueKey)))
            tree.appendChild (param, nullptr);
    }

    return tree;
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto pending = pendingVoice();
    auto state = parameters.copyState();

    // The framework writes a value into the copy only when it has seen the
    // parameter change, so a value a restore brought in out of range (which
    // the parameter clamped) would be saved as it came. Every PARAM child
    // carries the value the parameter really has, or its default when a host
    // has set it to something that is not finite.
    for (auto child : state)
    {
        const auto id = child.getProperty ("id").toString();
        if (const auto* value = parameters.getRawParameterValue (id))
        {
            auto saved = value->load();
            if (! std::isfinite (saved))
            {
                const auto& parameter = *parameters.getParameter (id);
                saved = parameter.convertFrom0to1 (parameter.getDefaultValue());
            }

            if (! child.hasProperty ("value") || (float) child.getProperty ("value") != saved)
                child.setProperty ("value", saved, nullptr);
        }
    }

    // The voice and the parameters that follow it, from one snapshot and as
    // they will be once the host has heard every value waiting for it and
    // the next block has run: an edit, a choice or a selection not yet
    // applied or reported is not left out of the project, and the edit
    // buffer never disagrees with the parameters saved beside it.
    for (size_t i = 0; i < pending.values.size(); ++i)
        if (auto child = state.getChildWithProperty ("id", parameterRefs[i]->paramID); child.isValid())
            child.setProperty ("value", (float) pending.values[i], nullptr);

    const auto& voice = pending.record;
    state.setProperty (editBufferId, juce::String::toHexString (voice.bytes.data(), (int) voice.bytes.size(), 0), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const char*> (data);
        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (length > 0 && ! isReadableStateText (bytes + 8, juce::jmin (sizeInBytes - 8, length)))
            return;
    }

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    const auto incoming = juce::ValueTree::fromXml (*xml);
    const auto tree = canonicalParameterTree (incoming);

    // The values the restore gives the parameters the voice merge reads: a
    // missing one returns to its default.
    ParameterValues values {};
    for (size_t i = 0; i < values.size(); ++i)
    {
        auto& parameter = *parameterRefs[i];
        const auto child = tree.getChildWithProperty ("id", parameter.paramID);
        const auto value = child.isValid() ? (float) child.getProperty ("value")
                                           : parameter.convertFrom0to1 (parameter.getDefaultValue());
        values[i] = intValueAfterRestore (parameter, value);
    }

    // An edit buffer that is missing or damaged gives FACTORY 00 with the
    // state's nine voice parameters, so the voice plays as the panel shows it.
    pfm::VoiceRecord editBuffer = pfm::factoryVoices[0];
    juce::MemoryBlock decoded;
    decoded.loadFromHexString (incoming.getProperty (editBufferId).toString());
    if (decoded.getSize() == editBuffer.bytes.size())
        std::memcpy (editBuffer.bytes.data(), decoded.getData(), editBuffer.bytes.size());
    else
        for (int i = 0; i < numVoiceParameters; ++i)
            setVoiceParameter (editBuffer, i, values[(size_t) i]);

    // The audio thread leaves the voice alone meanwhile, so it never selects
    // the restored number's bank voice over the restored sound.
    handOver (editBuffer, values, [&] { parameters.replaceState (tree); });
}
