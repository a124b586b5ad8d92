// Solution of the one-lag, one-lead model H_lag·x(t−1) + H_cur·x(t) + H_lead·x(t+1) = 0 for its
// reduced form x(t) = cofb·x(t−1), with first and mixed second derivatives.
#pragma once

void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq, int nlag,
               int nlead, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn, double uprbnd,
               int& info, int nbdirs, int nbdirs0);
