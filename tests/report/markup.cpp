#include "tests/report/markup.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

void CollectErrors(void* context, const xmlError* error)
{
  auto* errors = static_cast<std::vector<std::string>*>(context);
  // libxml2's HTML parser knows no HTML5 tags (svg, section, ...): those notices are not faults.
  if (error->code == XML_HTML_UNKNOWN_TAG) return;
  errors->push_back(std::to_string(error->line) + ": " + (error->message ? error->message : "?"));
}

void Walk(xmlNode* node, ParsedMarkup& out)
{
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    MarkupElement element;
    element.name = reinterpret_cast<const char*>(n->name);
    for (xmlAttr* a = n->properties; a != nullptr; a = a->next) {
      std::string name = reinterpret_cast<const char*>(a->name);
      if (a->ns != nullptr && a->ns->prefix != nullptr)
        name = std::string(reinterpret_cast<const char*>(a->ns->prefix)) + ":" + name;
      xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNode*>(a));
      element.attributes[name] = value ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
    }
    xmlChar* text = xmlNodeGetContent(n);
    element.text = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    out.elements.push_back(std::move(element));
    Walk(n->children, out);
  }
}

}  // namespace

const MarkupElement* ParsedMarkup::ById(const std::string& id) const
{
  for (const MarkupElement& e : elements) {
    auto it = e.attributes.find("id");
    if (it != e.attributes.end() && it->second == id) return &e;
  }
  return nullptr;
}

std::vector<const MarkupElement*> ParsedMarkup::ByName(const std::string& name) const
{
  std::vector<const MarkupElement*> found;
  for (const MarkupElement& e : elements)
    if (e.name == name) found.push_back(&e);
  return found;
}

ParsedMarkup ParseSvg(const std::string& svg)
{
  ParsedMarkup out;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  xmlSetStructuredErrorFunc(&out.errors, reinterpret_cast<xmlStructuredErrorFunc>(CollectErrors));
  xmlDocPtr doc =
      xmlCtxtReadMemory(context, svg.data(), static_cast<int>(svg.size()), "map.svg", "UTF-8", XML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc != nullptr) {
    out.ok = out.errors.empty();
    Walk(xmlDocGetRootElement(doc), out);
    xmlFreeDoc(doc);
  }
  xmlFreeParserCtxt(context);
  return out;
}

ParsedMarkup ParseHtml(const std::string& html)
{
  ParsedMarkup out;
  xmlSetStructuredErrorFunc(&out.errors, reinterpret_cast<xmlStructuredErrorFunc>(CollectErrors));
  htmlDocPtr doc =
      htmlReadMemory(html.data(), static_cast<int>(html.size()), "report.html", "UTF-8", HTML_PARSE_NONET);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc != nullptr) {
    out.ok = out.errors.empty();
    Walk(xmlDocGetRootElement(doc), out);
    xmlFreeDoc(doc);
  }
  return out;
}
