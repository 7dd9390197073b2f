// The files of a link survey beside the health reports: the link table as CSV
// ("Link survey_YYYYMMDD-hhmmss.csv", one row per direction), as JSON, as an
// HTML page with the matrix (row: sender, column: receiver) and the map with
// two arrows per link labelled with each direction's margin (also as .svg).
#pragma once

#include <string>
#include <vector>

#include "health/link_survey.h"
#include "report/network_view.h"

// "-5 dB", "normal", "lost", "not measured" (not reached, or cut short).
std::string LinkSurvey_CellText(const LinkDirectionResult& r, bool reached);

std::string LinkSurvey_Csv(const LinkSurveyResult& result);
std::string LinkSurvey_Json(const LinkSurveyResult& result);
// The page; `svg` is the map drawn into it ("" leaves it out).
std::string LinkSurvey_Html(const LinkSurveyResult& result, const std::string& svg);
// The map's arrows of the survey (two per link reached).
std::vector<MapLinkMargin> LinkSurvey_MapMargins(const LinkSurveyResult& result);

// Writes the four files into `directory` ("" : the working directory) under a
// name not taken yet; `files` gets their paths. False with the reason in error
// (what was written stays).
bool LinkSurvey_WriteFiles(const LinkSurveyResult& result, const ReportNetwork& network, const std::string& directory,
                           std::vector<std::string>& files, std::string& error);
