# The plug-in: one shared-code target, built as a VST3 module and a standalone program.

juce_add_plugin(PelkoraFM
    PRODUCT_NAME "Pelkora FM"
    COMPANY_NAME "Quenmark"
    VERSION "${PROJECT_VERSION}"
    PLUGIN_MANUFACTURER_CODE Qmrk
    PLUGIN_CODE Pkfm
    FORMATS VST3 Standalone
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Instrument Synth
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB PFM_PLUGIN_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/processor/*.cpp"
    "${CMAKE_SOURCE_DIR}/editor/*.cpp"
    "${CMAKE_SOURCE_DIR}/filter/VintageFilter.cpp")
target_sources(PelkoraFM PRIVATE ${PFM_PLUGIN_SOURCES})

target_include_directories(PelkoraFM PUBLIC
    "${CMAKE_SOURCE_DIR}/processor"
    "${CMAKE_SOURCE_DIR}/editor"
    "${CMAKE_SOURCE_DIR}/filter")

target_compile_definitions(PelkoraFM PUBLIC
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STANDALONE_FILTER_WINDOW_USE_KIOSK_MODE=0
    # JACK (and PipeWire's JACK layer) for the standalone on Linux; the
    # library is opened at run time, so a machine without it still runs.
    $<$<PLATFORM_ID:Linux>:JUCE_JACK=1>)

target_link_libraries(PelkoraFM
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
        pfm_flags
    PUBLIC
        pfm_engine
        pfm_filters)

target_link_libraries(PelkoraFM PRIVATE PelkoraFM_Resources)

# Tests link the shared-code target; they need its include paths and definitions
# (JUCE modules, JucePlugin_* macros) without compiling the modules a second time.
add_library(PelkoraFM_TestSupport INTERFACE)
target_link_libraries(PelkoraFM_TestSupport INTERFACE PelkoraFM)
target_include_directories(PelkoraFM_TestSupport INTERFACE
    $<TARGET_PROPERTY:PelkoraFM,INCLUDE_DIRECTORIES>)
target_compile_definitions(PelkoraFM_TestSupport INTERFACE
    $<TARGET_PROPERTY:PelkoraFM,COMPILE_DEFINITIONS>)
