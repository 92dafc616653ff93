#pragma once

// When two spellings of a file name are one name to the user: the same text
// composed or decomposed, and letters that are ordinary case pairs.

#include <string>
#include <string_view>

// texto as code points in canonical decomposition (NFD), with the marks of
// each run in canonical order. Characters whose decomposition is one other
// character (the Kelvin sign, compatibility ideographs) stay as they are:
// they are not a composed spelling of anything. A byte that is not valid
// UTF-8 becomes U+DC00 plus its value, which no valid text holds.
std::u32string decompor_nome(std::string_view texto);

// The canonical combining class of cp; 0 for a base character.
unsigned classe_combinatoria(char32_t cp);

// cp's simple upper case when the two are an ordinary case pair: in the
// Basic Multilingual Plane, and the upper case's lower case is cp again.
// cp itself otherwise: i, s, sigma, dz and Georgian letters have ordinary
// pairs; dotless i, long s, final sigma, the micro sign, Dz as a title and
// Deseret letters don't.
char32_t maiuscula_de_par_comum(char32_t cp);
