// Parses the report's SVG (strict XML) and HTML (libxml2's HTML parser) into a
// small list of elements for assertions on structure, not on pixels.
#pragma once

#include <map>
#include <string>
#include <vector>

struct MarkupElement {
  std::string name;
  std::map<std::string, std::string> attributes;  // decoded values; namespaced ones as "xlink:title"
  std::string text;                               // all text below it, decoded
};

struct ParsedMarkup {
  bool ok = false;
  std::vector<std::string> errors;  // parser errors (HTML: unknown-tag notices for inline SVG left out)
  std::vector<MarkupElement> elements;

  const MarkupElement* ById(const std::string& id) const;
  std::vector<const MarkupElement*> ByName(const std::string& name) const;
};

ParsedMarkup ParseSvg(const std::string& svg);
ParsedMarkup ParseHtml(const std::string& html);
