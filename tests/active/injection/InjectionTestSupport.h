/*
 * Sets up injection of a single known type the way the engine does it. An XML definition becomes a
 * dynamic type and a TypeProcessor, and each injection fills a freshly cleared sample of that type
 * through DynamicDataInjector. Fill is the one path. FillText parses JSON text first, FillMap
 * converts a flat path-to-text map with FlatMapToJson and switches the injector to map mode, and
 * Failure turns a throw into its text. Each call builds its own sample, so tests can share one
 * Injection across many cases.
 */
#pragma once

// A type that holds every kind the injector handles, and injection run as the engine runs it: a
// cleared sample of the type filled from a JSON document or a field map.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "active/injection/DynamicDataInjector.h"
#include "core/convert/JsonConversions.h"
#include "dissection/DissectionTestSupport.h"

// Member order sets the member numbers in failure texts: Base's id and label come first, then b is
// #3, i32 #7 and u8s #30. A sequenceMaxLength of "-1" makes colors and u8s unbounded. Row is an
// int16 sequence bounded at 3, so rows holds up to three such sequences. grid is a 2x3 array, and
// cube has three dimensions, which the injector refuses.
constexpr const char* kRichXml = R"(<types>
  <enum name="Color">
    <enumerator name="RED" value="0"/><enumerator name="GREEN" value="10"/><enumerator name="BLUE" value="20"/>
  </enum>
  <struct name="Base">
    <member name="id" type="int32" key="true"/>
    <member name="label" type="string" stringMaxLength="8"/>
  </struct>
  <struct name="Point"><member name="x" type="float64"/><member name="y" type="float64"/></struct>
  <union name="Shape">
    <discriminator type="int32"/>
    <case><caseDiscriminator value="1"/><member name="radius" type="float32"/></case>
    <case><caseDiscriminator value="2"/><caseDiscriminator value="3"/>
      <member name="corner" type="nonBasic" nonBasicTypeName="Point"/></case>
    <case><caseDiscriminator value="default"/><member name="note" type="string" stringMaxLength="16"/></case>
  </union>
  <union name="Pick">
    <discriminator type="nonBasic" nonBasicTypeName="Color"/>
    <case><caseDiscriminator value="RED"/><member name="r" type="uint8"/></case>
    <case><caseDiscriminator value="GREEN"/><member name="g" type="int16"/></case>
  </union>
  <typedef name="Row" type="int16" sequenceMaxLength="3"/>
  <struct name="Rich" baseType="Base">
    <member name="b" type="boolean"/>
    <member name="o" type="uint8"/>
    <member name="i16" type="int16"/>
    <member name="u16" type="uint16"/>
    <member name="i32" type="int32"/>
    <member name="u32" type="uint32"/>
    <member name="i64" type="int64"/>
    <member name="u64" type="uint64"/>
    <member name="f32" type="float32"/>
    <member name="f64" type="float64"/>
    <member name="c" type="char8"/>
    <member name="wc" type="wchar"/>
    <member name="color" type="nonBasic" nonBasicTypeName="Color"/>
    <member name="text" type="string" stringMaxLength="5"/>
    <member name="wide" type="wstring" stringMaxLength="4"/>
    <member name="shape" type="nonBasic" nonBasicTypeName="Shape"/>
    <member name="pick" type="nonBasic" nonBasicTypeName="Pick"/>
    <member name="opt" type="int32" optional="true"/>
    <member name="optPoint" type="nonBasic" nonBasicTypeName="Point" optional="true"/>
    <member name="points" type="nonBasic" nonBasicTypeName="Point" sequenceMaxLength="4"/>
    <member name="rows" type="nonBasic" nonBasicTypeName="Row" sequenceMaxLength="3"/>
    <member name="grid" type="int32" arrayDimensions="2,3"/>
    <member name="cube" type="uint8" arrayDimensions="2,2,2"/>
    <member name="shapes" type="nonBasic" nonBasicTypeName="Shape" arrayDimensions="2"/>
    <member name="names" type="string" stringMaxLength="4" sequenceMaxLength="2"/>
    <member name="colors" type="nonBasic" nonBasicTypeName="Color" sequenceMaxLength="-1"/>
    <member name="samples" type="int64" sequenceMaxLength="3"/>
    <member name="u8s" type="uint8" sequenceMaxLength="-1"/>
    <member name="last" type="int32"/>
  </struct>
</types>)";

// configuration is declared before processor, and members initialise in declaration order. That
// order lets the constructor pass an already-built configuration to MakeProcessor; swapping the
// two members would hand it an empty pointer.
struct Injection {
    std::shared_ptr<InternalEngineConfiguration> configuration = MakeConfiguration();
    std::shared_ptr<TypeProcessor> processor;

    // By default this builds the Rich type above; other XML and type names let a test inject any
    // type.
    explicit Injection(const char* xml = kRichXml, const char* type = "Rich")
        : processor(MakeProcessor(TypeFromXml(xml, type), configuration)) {}

    // Each call starts from a new sample cleared to its defaults, so a member the input leaves out
    // keeps its default and nothing carries over from an earlier call. Any exception from the
    // injector passes straight to the caller.
    mw::DynamicData Fill(const nlohmann::json& input, bool validateUnusedFields = false, bool fromMap = false) const {
        mw::DynamicData sample(processor->dynamicType);
        sample.Clear();
        DynamicDataInjector(sample, input, *processor->columns, configuration, validateUnusedFields, fromMap);
        return sample;
    }
    mw::DynamicData FillText(const std::string& json, bool validateUnusedFields = false) const {
        return Fill(nlohmann::json::parse(json), validateUnusedFields, false);
    }
    // Map-mode entry point: keys are full paths such as "SampleData.points[1].x", all values are
    // texts, and fromMap is set to true.
    mw::DynamicData FillMap(const std::map<std::string, std::string>& fields, bool validateUnusedFields = false) const {
        return Fill(FlatMapToJson(fields), validateUnusedFields, true);
    }
    // The failure text of an injection that must fail ("" when it succeeds).
    std::string Failure(const nlohmann::json& input, bool validateUnusedFields, bool fromMap) const {
        try {
            Fill(input, validateUnusedFields, fromMap);
        } catch (const std::exception& e) {
            return e.what();
        }
        // Reached only when Fill did not throw, so a case expecting "" asserts that the injection
        // succeeds.
        return "";
    }
};
