// Regularized incomplete beta function and log-gamma, and the only two ways the program turns
// a statistic into a p-value.
#pragma once

namespace virelda {

double betai(double a, double b, double x);
double betacf(double a, double b, double x);
double gammln(double xx);

// Two-sided p-value of Student's t with nu degrees of freedom.
double tTestPValue(double t, double nu);
// Upper-tail p-value of an F statistic with nu1 and nu2 degrees of freedom.
double fTestPValue(double F, double nu1, double nu2);

}  // namespace virelda
