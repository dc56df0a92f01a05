// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in state: the parameter tree as binary XML, with the edit buffer
// (the voice as the editor shows it) as 64 hexadecimal digits.
#include "PluginProcessor.h"
#include "RomBanks.h"

namespace
{

const juce::Identifier editBufferId ("editBuffer");

} // namespace

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    const auto voice = getUiVoice();
    state.setProperty (editBufferId, juce::String::toHexString (voice.bytes.data(), (int) voice.bytes.size(), 0), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's XML reader runs past the end of text that is not valid
    // UTF-8, so such a state is refused before it is parsed.
    if (data != nullptr && sizeInBytes > 8)
    {
        const auto* bytes = static_cast<const char*> (data);
        const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
        if (length > 0 && ! juce::CharPointer_UTF8::isValidString (bytes + 8, juce::jmin (sizeInBytes - 8, length)))
            return;
    }

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);

    pfm::VoiceRecord editBuffer = pfm::factoryVoices[0];
    juce::MemoryBlock decoded;
    decoded.loadFromHexString (tree.getProperty (editBufferId).toString());
    if (decoded.getSize() == editBuffer.bytes.size())
        std::memcpy (editBuffer.bytes.data(), decoded.getData(), editBuffer.bytes.size());

    // Held from the parameter replacement until the hand-over: the audio thread
    // leaves the voice alone meanwhile, so it never selects the restored
    // number's bank voice over the restored sound.
    const juce::SpinLock::ScopedLockType lock (stateVoiceLock);

    parameters.replaceState (tree);

    // Whatever was waiting for the host or the audio thread belongs to the
    // state being replaced; reporting it now would overwrite restored values.
    pendingHostValues.clear();
    requestedVoice.store (-1);
    reloadVoice.store (false);

    stateVoice = editBuffer;
    hasStateVoice = true;
    for (size_t i = 0; i < uiVoice.size(); ++i)
        uiVoice[i].store (editBuffer.bytes[i]);
}
